; bios_f000.asm: the guest-side handler block loaded at F000:0000 (1024 bytes). The
; devices serve INT n directly; these handlers serve guests that call through the vector
; table instead (PUSHF + CALL FAR to a saved vector), and the vectors no device claims.
;
; Build: nasm -f bin -O0 -w+all -Werror -I Firmware/ bios_f000.asm

        cpu 8086
        bits 16
        org 0

%include "layout.inc"

; Pads to a fixed entry point; assembling fails if the code before it ran past it.
%macro place 1
        times (%1) - ($ - $$) db 0
%endmacro

; The interrupt frame as seen after "push bp / mov bp, sp": [bp+2] IP, [bp+4] CS,
; [bp+6] FLAGS of the caller.
FRAME_FLAGS     equ 6
FLAG_CF         equ 0001h
; Flags a device reports (OF SF ZF AF PF CF); IF, TF and DF stay the caller's.
DEVICE_FLAGS    equ 08D5h

; ---------------------------------------------------------------------------------------
; Vectors nobody serves, and the user timer hook 1Ch that INT 8 calls.
        place E_IRET
e_iret:
        iret

; ---------------------------------------------------------------------------------------
; Device vectors. INT n from here goes straight to the device (nothing is pushed), so the
; device's results, flags included, are live when it returns; e_merge puts them into the
; caller's frame.
        place E_INT10
        int 10h
        jmp short e_merge
        place E_INT11
        int 11h
        jmp short e_merge
        place E_INT12
        int 12h
        jmp short e_merge
        place E_INT13
        int 13h
        jmp short e_merge
        place E_INT14
        int 14h
        jmp short e_merge
        place E_INT17
        int 17h
        jmp short e_merge

; The clock device stops the machine on functions it does not know (07h and up); a PC
; BIOS answers those with CF = 1, and so do we. The test costs the caller's flags, which
; come back from the frame before the call: flags the device leaves alone stay the caller's.
        place E_INT1A
        cmp ah, 07h
        jae short set_cf_iret
        push bp
        mov bp, sp
        push word [bp+FRAME_FLAGS]
        popf
        pop bp
        int 1Ah
        jmp short e_merge

; Copies the live arithmetic flags into the caller's FLAGS word and returns; the caller's
; IF, TF and DF come back as they were.
        place E_MERGE
e_merge:
        push bp
        push ax
        pushf
        pop ax
        mov bp, sp                      ; [bp] AX, [bp+2] BP, then the frame
        and ax, DEVICE_FLAGS
        and word [bp+2+FRAME_FLAGS], ~DEVICE_FLAGS & 0FFFFh
        or [bp+2+FRAME_FLAGS], ax
        pop ax
        pop bp
        iret

; Returns with CF = 1 in the caller's flags, all registers kept.
set_cf_iret:
        push bp
        mov bp, sp
        or byte [bp+FRAME_FLAGS], FLAG_CF
        pop bp
        iret

; ---------------------------------------------------------------------------------------
; Keyboard. Port 16h runs the keyboard service on AH and writes its ZF into our frame;
; a read on an empty buffer repeats the OUT until a key arrives, with interrupts open so
; that the clock goes on meanwhile, as a PC BIOS waits.
        place E_INT16
        sti
        out 16h, al
        iret

; ---------------------------------------------------------------------------------------
; System services. Port B1h serves 88h (extended memory), 24h with AL = 3 (A20 gate
; support) and D8h (EISA, answered "not supported") and sets CF in our frame; everything
; else is unsupported: CF = 1, AH = 86h.
        place E_INT15
        cmp ah, 88h
        je short .port
        cmp ah, 0D8h
        je short .port
        cmp ah, 24h
        jne short .unsupported
        cmp al, 03h
        jne short .unsupported
.port:
        out 0B1h, al
        iret
.unsupported:
        mov ah, 86h
        jmp short set_cf_iret

; ---------------------------------------------------------------------------------------
; Bootstrap loader: reads cylinder 0, head 0, sector 1 of the boot drive (boot_drive: 00h
; for A:, 80h for C:, as the machine set it) to 0000:7C00 and starts it with DL = that
; drive, as the machine does at power-on; a hard disk's first sector is its master boot
; record, which loads the active partition's boot sector itself. A failed read or a sector
; without the 55AAh signature is reported, and a key press tries again.
BOOT_ADDR       equ 7C00h
BOOT_TRIES      equ 3

        place E_INT19
e_int19:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, BOOT_ADDR
        ; The interrupt controller and the timer as a PC BIOS sets them: vectors from 08h,
        ; edge triggered, one controller, 8086 mode, every line open; counter 0 in mode 3
        ; with a count of 65536 (18.2 Hz).
        mov al, 13h                     ; ICW1: edge, single, ICW4 follows
        out 20h, al
        mov al, 08h                     ; ICW2: vector base
        out 21h, al
        mov al, 09h                     ; ICW4: 8086 mode, buffered
        out 21h, al
        xor al, al                      ; OCW1: no line masked
        out 21h, al
        mov al, 36h                     ; counter 0, low then high byte, mode 3
        out 43h, al
        xor al, al
        out 40h, al
        out 40h, al
        sti
        cld
.again:
        mov di, BOOT_TRIES
.read:
        mov ax, 0201h                   ; read, one sector
        mov bx, BOOT_ADDR
        mov cx, 0001h                   ; cylinder 0, sector 1
        mov dl, [cs:boot_drive]         ; head 0
        xor dh, dh
        int 13h
        jnc short .check
        xor ax, ax                      ; reset the drive, then try again
        mov dl, [cs:boot_drive]
        int 13h
        dec di
        jnz short .read
        mov si, msg_read_failed
        jmp short .tell
.check:
        cmp word [BOOT_ADDR + 510], 0AA55h
        jne short .not_bootable
        mov dl, [cs:boot_drive]         ; DL = boot drive
        xor dh, dh
        jmp 0000h:BOOT_ADDR
.not_bootable:
        mov si, msg_no_signature
        call boot_print
        mov si, msg_diskette
        test byte [cs:boot_drive], 80h
        jz short .tell
        mov si, msg_hard_disk
.tell:
        call boot_print
        mov si, msg_press_key
        call boot_print
        xor ah, ah                      ; wait for a key
        int 16h
        jmp short .again

; Prints the text at CS:SI up to its zero byte.
boot_print:
        cs lodsb
        test al, al
        jz short .done
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp short boot_print
.done:
        ret

; ---------------------------------------------------------------------------------------
; Timer interrupt (IRQ0, 18.2 times a second as the BIOS sets the timer): advances the tick
; count at 0040:006C, starts it again at 0 with the midnight flag at 0040:0070 set once it
; reaches 1800B0h (a day), calls the user hook INT 1Ch, then ends the interrupt.
TICKS_LOW       equ 006Ch
TICKS_HIGH      equ 006Eh
MIDNIGHT        equ 0070h

        place E_INT08
e_int08:
        push ax
        push ds
        mov ax, 0040h
        mov ds, ax
        inc word [TICKS_LOW]
        jnz short .day
        inc word [TICKS_HIGH]
.day:
        cmp word [TICKS_HIGH], 0018h
        jne short .hook
        cmp word [TICKS_LOW], 00B0h
        jne short .hook
        xor ax, ax
        mov [TICKS_LOW], ax
        mov [TICKS_HIGH], ax
        mov byte [MIDNIGHT], 1
.hook:
        int 1Ch
        mov al, 20h                     ; end of interrupt
        out 20h, al
        pop ds
        pop ax
        iret

; ---------------------------------------------------------------------------------------
; Diskette parameter table for a 1.44 MB drive (vector 1Eh; INT 13h AH=08h returns it).
        place E_DISKETTE
diskette_table:
        db 0DFh                         ; step rate 3 ms, head unload 240 ms
        db 02h                          ; head load 4 ms, DMA mode
        db 25h                          ; motor off delay (ticks)
        db 02h                          ; 512-byte sectors
        db 12h                          ; 18 sectors per track
        db 1Bh                          ; gap length
        db 0FFh                         ; data length
        db 6Ch                          ; format gap length
        db 0F6h                         ; format fill byte
        db 0Fh                          ; head settle time (ms)
        db 08h                          ; motor start time (1/8 s)

; ---------------------------------------------------------------------------------------
; Keyboard interrupt (IRQ1): reads the scan code at port 60h and has the keyboard commit
; what came with it (the key word into the ring, the shift bytes); then Ctrl+Break calls
; INT 1Bh, and Ctrl+Alt+Del restarts the machine from its boot sector (a warm boot:
; 0040:0072 = 1234h).
KEY_COMMIT      equ 0B2h
KEY_BREAK       equ 1
KEY_REBOOT      equ 2
RESET_FLAG      equ 0072h

        place E_INT09
e_int09:
        push ax
        in al, 60h
        out KEY_COMMIT, al
        in al, KEY_COMMIT
        cmp al, KEY_REBOOT
        je short .reboot
        push ax
        mov al, 20h                     ; end of interrupt
        out 20h, al
        pop ax
        cmp al, KEY_BREAK
        jne short .done
        int 1Bh
.done:
        pop ax
        iret
.reboot:
        mov al, 20h
        out 20h, al
        mov ax, 0040h
        mov ds, ax
        mov word [RESET_FLAG], 1234h
        mov ax, 0003h                   ; the screen as at power-on
        int 10h
        jmp e_int19

; ---------------------------------------------------------------------------------------
; The drive INT 19h boots; the machine writes it once the image is loaded.
        place E_BOOT_DRIVE
boot_drive:
        db 00h

; Fixed-disk parameter tables of 80h (vector 41h) and 81h (vector 46h) in the PC AT's form;
; the hard-disk device fills them with its disks' geometries.
        place E_FIXED_DISK
fixed_disk_tables:
        times 2 * 16 db 0

; The bootstrap loader's messages: "No boot signature on the diskette." or "... on the hard
; disk.", or the read failure, each followed by the request for a key.
        place E_BOOT_TEXTS
msg_read_failed:
        db 10, 'Disk boot failure', 0
msg_no_signature:
        db 10, 'No boot signature on the ', 0
msg_diskette:
        db 'diskette', 0
msg_hard_disk:
        db 'hard disk', 0
msg_press_key:
        db '. Press a key to retry.', 10, 0
bios_id:
        db 'VUVuve BIOS', 0

; ---------------------------------------------------------------------------------------
; Data pointers with nothing behind them on this machine (graphics glyphs 1Fh/43h, the
; video parameter table): a block of zeros to the end of the image.
        place E_GLYPHS
glyphs:
        times GLYPHS_SIZE db 0

%if ($ - $$) != 400h
  %error "the handler block must be exactly 1024 bytes"
%endif

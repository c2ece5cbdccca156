; mbr.asm: the master boot record of the test hard disk (hard_disk.img). It moves itself from
; 0000:7C00 to 0000:0600, finds the active partition in its table, reads that partition's
; first sector by cylinder, head and sector to 0000:7C00, and starts it with DL = the drive
; and DS:SI at the partition's entry, as a PC's MBR does. This is the code before the table
; (446 bytes); sfdisk writes the table and the signature behind it.

        cpu 8086
        bits 16
        org 0600h

BOOT_ADDR       equ 7C00h
TABLE           equ 0600h + 446         ; the partition table, once moved
TRIES           equ 3

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, BOOT_ADDR
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, BOOT_ADDR
        mov di, 0600h
        mov cx, 256
        rep movsw
        jmp 0000h:moved

moved:
        mov [drive], dl
        mov bp, TABLE
        mov cx, 4
.find:
        cmp byte [bp], 80h
        je short .found
        add bp, 16
        loop .find
        mov si, msg_no_active
        jmp short fail

.found:
        mov di, TRIES
.read:
        mov ax, 0201h                   ; read one sector
        mov bx, BOOT_ADDR
        mov dh, [bp + 1]                ; the entry's first head
        mov cx, [bp + 2]                ; its first sector and cylinder
        mov dl, [drive]
        int 13h
        jnc short .check
        xor ax, ax                      ; reset and try again
        mov dl, [drive]
        int 13h
        dec di
        jnz short .read
        mov si, msg_read_failed
        jmp short fail
.check:
        cmp word [BOOT_ADDR + 510], 0AA55h
        mov si, msg_no_signature
        jne short fail
        mov si, bp
        mov dl, [drive]
        jmp 0000h:BOOT_ADDR

fail:
        lodsb
        test al, al
        jz short .halt
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp short fail
.halt:
        jmp short .halt

drive           db 0
msg_no_active   db "MBR: no active partition", 13, 10, 0
msg_read_failed db "MBR: cannot read the partition", 13, 10, 0
msg_no_signature db "MBR: the partition does not boot", 13, 10, 0

%if ($ - $$) > 446
  %error "the code must leave the partition table free"
%endif
        times 446 - ($ - $$) db 0

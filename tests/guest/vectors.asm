; vectors.asm: guest program for the end-to-end vector test, booted as DOS.bin. It calls
; each BIOS service twice, once with INT n and once through the vector table the way DOS
; chains to a saved vector (PUSHF + CALL FAR), and records the registers and flags of both.
;
; Results (read by tests/e2e_vectors_test.cpp):
;   0000:0600  one record per check: direct AX BX CX DX DI ES FLAGS, then the same seven
;              words for the call through the vector (all zero when there is no direct call)
;   0000:05F0  boot count: 1 after the checks, 2 once INT 19h has booted the program again
;   0000:05F2  DL at the second boot
;   0000:05FE  'OK' when the program has finished
; The test queues the key 'a' (1E61h) twice before the program starts.

        cpu 8086
        bits 16
        org 7C00h

RESULTS         equ 0600h
BOOT_COUNT      equ 05F0h
REBOOT_DL       equ 05F2h
DONE            equ 05FEh
READ_BUF        equ 9000h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld
        cmp byte [BOOT_COUNT], 0
        jne rebooted
        mov byte [BOOT_COUNT], 1

        ; The boot sector is all the loader brings in; the rest follows from sector 2.
        mov ax, 0200h + (program_end - start) / 512 - 1
        mov bx, 7E00h
        mov cx, 0002h
        xor dx, dx
        int 13h
        jc short $
        jmp checks

rebooted:
        mov [REBOOT_DL], dl
        mov byte [BOOT_COUNT], 2
        mov word [DONE], 'OK'
        jmp short $

        times 510 - ($ - $$) db 0
        dw 0AA55h

; ---------------------------------------------------------------------------------------
; CHECK vector, setup: setup loads the registers and flags for the call; run_check makes
; the call both ways. DIRECT 0 skips the INT n call (a function that stops the device).
%macro CHECK 2
        mov byte [vector], %1
        mov word [setup], %2
        call run_check
%endmacro

checks:
        mov word [record], RESULTS
        CHECK 13h, disk_read              ; 0 read C0 H0 S1 to 0000:9000
        CHECK 13h, disk_read_bad          ; 1 sector 19: AH=04h, CF=1
        CHECK 13h, disk_params            ; 2 drive parameters, ES:DI = vector 1Eh
        CHECK 13h, disk_params_hd         ; 3 drive 80h: AH=01h, CF=1
        CHECK 16h, kb_peek                ; 4 key waiting: ZF=0, AX=1E61h
        CHECK 16h, kb_read                ; 5 read it (two were queued)
        CHECK 16h, kb_peek_empty          ; 6 nothing waiting: ZF=1
        CHECK 16h, kb_shift               ; 7 shift flags: AL=20h
        CHECK 15h, sys_ext_mem            ; 8 88h: AX=0300h, CF=0
        CHECK 15h, sys_a20_query          ; 9 2403h: AH=0, BX=3, CF=0
        CHECK 15h, sys_eisa               ; 10 D8h: AH=86h, CF=1
        CHECK 15h, sys_config             ; 11 C0h, unsupported: AH=86h, CF=1
        CHECK 15h, sys_a20_on             ; 12 2401h, unsupported: AH=86h, CF=1
        CHECK 1Ah, clock_time             ; 13 02h: CF=0
        CHECK 1Ah, clock_alarm            ; 14 06h: CF=1
        mov byte [direct], 0
        CHECK 1Ah, clock_unknown          ; 15 0Ah through the vector only: CF=1
        mov byte [direct], 1
        CHECK 11h, equipment              ; 16 AX=0021h, CF kept
        CHECK 12h, memory_size            ; 17 AX=027Fh, CF kept
        CHECK 10h, video_mode             ; 18 0Fh: AX=5003h
        CHECK 10h, video_cursor           ; 19 03h: CX=0607h, DX=0500h
        CHECK 14h, serial                 ; 20 nothing changes
        CHECK 17h, printer                ; 21 nothing changes
        int 19h                           ; boots this program again

; Runs one check both ways and appends the record.
run_check:
        cmp byte [direct], 0
        je short .no_direct
        call [setup]
        call direct_int
        call save
        jmp short .vector
.no_direct:
        mov cx, 7
        call skip
.vector:
        xor ax, ax
        mov es, ax
        mov bl, [vector]
        xor bh, bh
        shl bx, 1
        shl bx, 1
        mov ax, [es:bx]
        mov [far_ptr], ax
        mov ax, [es:bx+2]
        mov [far_ptr+2], ax
        call [setup]
        pushf
        call far [far_ptr]
        call save
        xor ax, ax
        mov es, ax
        ret

; INT [vector] with the registers and flags as setup left them.
direct_int:
        push ax
        mov al, [vector]
        mov [.n], al
        pop ax
        jmp short .int                  ; the byte just written is fetched fresh
.int:
        db 0CDh                         ; INT imm8
.n:     db 0
        ret

; Appends AX BX CX DX DI ES FLAGS to the record; keeps no register.
save:
        pushf
        push di
        mov di, [record]
        mov [di], ax
        mov [di+2], bx
        mov [di+4], cx
        mov [di+6], dx
        pop word [di+8]
        mov [di+10], es
        pop word [di+12]
        add di, 14
        mov [record], di
        ret

; Appends CX zero words.
skip:
        mov di, [record]
        xor ax, ax
        push es
        push ds
        pop es
        rep stosw
        pop es
        mov [record], di
        ret

; ---------------------------------------------------------------------------------------
; Setups. Each sets every recorded register, then the flags opposite to what the service
; must return, so a result that never reaches the caller shows.
clear_regs:
        sti                             ; INT 13h AH=08h for drive 80h clears IF
        xor bx, bx
        xor cx, cx
        xor dx, dx
        xor di, di
        ret

disk_read:
        call clear_regs
        mov ax, 0201h
        mov bx, READ_BUF
        mov cx, 0001h
        stc
        ret

disk_read_bad:
        call clear_regs
        mov ax, 0201h
        mov bx, READ_BUF
        mov cx, 0013h
        clc
        ret

disk_params:
        call clear_regs
        mov ax, 0800h
        stc
        ret

disk_params_hd:
        call clear_regs
        mov ax, 0800h
        mov dl, 80h
        clc
        ret

kb_peek:
        call clear_regs
        mov ax, 0100h
        cmp ax, ax                      ; ZF = 1
        ret

kb_read:
        call clear_regs
        mov ax, 0000h
        cmp ax, ax
        ret

kb_peek_empty:
        call clear_regs
        mov ax, 0100h
        or ax, ax                       ; ZF = 0
        ret

kb_shift:
        call clear_regs
        mov ax, 0200h
        ret

sys_ext_mem:
        call clear_regs
        mov ax, 8800h
        stc
        ret

sys_a20_query:
        call clear_regs
        mov ax, 2403h
        stc
        ret

sys_eisa:
        call clear_regs
        mov ax, 0D800h
        clc
        ret

sys_config:
        call clear_regs
        mov ax, 0C000h
        clc
        ret

sys_a20_on:
        call clear_regs
        mov ax, 2401h
        clc
        ret

clock_time:
        call clear_regs
        mov ax, 0200h
        stc
        ret

clock_alarm:
        call clear_regs
        mov ax, 0600h
        clc
        ret

clock_unknown:
        call clear_regs
        mov ax, 0A00h
        clc
        ret

equipment:
memory_size:
serial:
printer:
        call clear_regs
        xor ax, ax
        stc
        ret

video_mode:
        call clear_regs
        mov ax, 0F00h
        ret

video_cursor:
        call clear_regs
        mov ax, 0300h
        ret

vector          db 0
direct          db 1
setup           dw 0
record          dw 0
far_ptr         dd 0

        times ($ - $$ + 511) / 512 * 512 - ($ - $$) db 0
program_end:

; selfmod.asm: a boot sector whose hot loops are rewritten while they run, the way old PC
; programs patch their own inner loops: the timer interrupt (IRQ0, its vector taken over)
; patches the immediate of an ADD in the main loop's block on every tick; a subroutine
; called from that loop copies a buffer with LODSB/STOSB, multiplies and divides, and
; bumps the immediate of a MOV in its own block just before the MOV runs. After 8 ticks it
; prints the sums the loops made and the ticks counted:
;   SELFMOD BX=xxxx BP=xxxx SI=xxxx T=0008 DONE
; and halts. The figures depend on where each tick fell among the instructions, so a
; --deterministic run shows the same line whichever engine runs the code.
;
; Build: nasm -f bin selfmod.asm -o selfmod.bin

        cpu 8086
        bits 16
        org 7C00h

TICKS   equ 0500h                       ; ticks counted by the handler below
BUF     equ 0600h                       ; 16 bytes copied from here
BUF2    equ 0620h                       ; to here
SPAN    equ 8                           ; ticks to run for

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        mov word [TICKS], 0
        mov word [8 * 4], tick          ; IRQ0's vector: our handler
        mov [8 * 4 + 2], cs
        mov di, BUF                     ; the buffer: 0, 3, 6, ...
        mov cx, 16
        xor al, al
.fill:  stosb
        add al, 3
        loop .fill
        xor bx, bx
        xor bp, bp
        xor si, si
        cld
        sti

main:
        mov cx, 200
inner:
patch:  add bx, byte 1                  ; the handler rewrites this 1 (83 C3 ib)
        call mix
        loop inner
        cmp word [TICKS], SPAN
        jb main

        cli
        push si
        push bp
        push bx
        mov si, msg_title
        call print
        pop ax
        call hex4
        mov si, msg_bp
        call print
        pop ax
        call hex4
        mov si, msg_si
        call print
        pop ax
        call hex4
        mov si, msg_t
        call print
        mov ax, [TICKS]
        call hex4
        mov si, msg_done
        call print
.halt:  hlt
        jmp .halt

; BX mixed into a copy of the buffer, then into BP and SI through MUL, DIV and a MOV whose
; immediate this block itself bumps first.
mix:
        push cx
        push si
        mov si, BUF
        mov di, BUF2
        mov cx, 16
.c:     lodsb
        add al, bl
        stosb
        loop .c
        pop si
        mov ax, bx
        mov cx, 7
        mul cx                          ; DX:AX = BX * 7, DX below 7
        mov cx, 13
        div cx                          ; AX quotient, DX remainder
        add si, dx
        inc byte [bump + 1]             ; the next instruction's immediate
bump:   mov al, 5
        xor ah, ah
        add bp, ax
        add bp, [BUF2 + 15]
        pop cx
        ret

; IRQ0: count the tick, put 1 to 4 into the main loop's ADD, end the interrupt.
tick:
        push ax
        inc word [TICKS]
        mov al, [TICKS]
        and al, 3
        inc al
        mov [patch + 2], al
        mov al, 20h
        out 20h, al
        pop ax
        iret

; Prints the string at SI (0-terminated) with INT 10h teletype.
print:
        lodsb
        test al, al
        jz .done
        mov ah, 0Eh
        mov bx, 7
        int 10h
        jmp print
.done:  ret

; Prints AX as four hex digits.
hex4:
        mov cx, 4
.digit: rol ax, 1
        rol ax, 1
        rol ax, 1
        rol ax, 1
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   mov ah, 0Eh
        mov bx, 7
        int 10h
        pop ax
        loop .digit
        ret

msg_title db "SELFMOD BX=", 0
msg_bp  db " BP=", 0
msg_si  db " SI=", 0
msg_t   db " T=", 0
msg_done db " DONE", 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

; pace.asm: a boot sector that measures the processor's pace the way a PC/XT program
; calibrates its delay loop: it waits for a BIOS tick edge (0040:006C), spins a LOOP until
; 40 ticks later with interrupts on, and prints how many LOOP iterations went by per tick:
;   LOOPS/TICK nnnnn
; then the BIOS tick count, the clock's date and time (INT 1Ah AH=04h and AH=02h):
;   TICKS nnnnnn
;   DATE yyyy-mm-dd TIME hh:mm:ss
; then "PACE DONE", and halts with the tick going on.
;
; The loop runs in blocks of 1000 iterations, the tick count is looked at between blocks.
; 8088 clocks of a block (the 8086 table, plus 4 per word moved to or from memory):
;   mov cx, 1000        4
;   loop (taken) x 999  17 each
;   loop (not taken)    5
;   add si, 1           4
;   adc di, 0           4
;   cmp [TICKS], dx     9 + 6 (EA, direct) + 4 (one word read) = 19
;   je (taken)          16
; 17035 clocks for 1000 iterations; at 4.77 MHz a tick (65536 / 1193182 s) is 261995
; clocks, 15380 iterations. The block that sees a tick spends 24 clocks more (je not
; taken 4, mov dx, [TICKS] 18, dec bp 2, jnz taken 16), once a tick. Ticks are counted
; as changes of the count, so its wrap at midnight does not matter.
;
; Build: nasm -f bin pace.asm -o pace.bin

        cpu 8086
        bits 16
        org 7C00h

TICKS   equ 046Ch
SPAN    equ 40                          ; ticks counted over
BLOCK   equ 1000                        ; LOOP iterations between looks at the tick count

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld
        mov si, msg_title
        call print

; ---- the count -------------------------------------------------------------------------
        mov ax, [TICKS]
.edge:
        mov dx, [TICKS]                 ; DX the count last seen
        cmp dx, ax
        je .edge
        mov bp, SPAN                    ; ticks to go
        xor si, si                      ; DI:SI blocks run
        xor di, di
.block:
        mov cx, BLOCK
.spin:
        loop .spin
        add si, 1
        adc di, 0
        cmp [TICKS], dx
        je .block
        mov dx, [TICKS]
        dec bp
        jnz .block

        ; iterations per tick: blocks x BLOCK / SPAN
        mov ax, si
        mov cx, BLOCK / SPAN
        mul cx
        mov bx, dx
        mov ax, di
        mul cx
        add bx, ax
        mov ax, si
        mul cx
        mov dx, bx
        push ax
        push dx
        mov si, msg_loops
        call print
        pop dx
        pop ax
        call print_dec32
        call newline

; ---- the tick count and the clock ------------------------------------------------------
        mov si, msg_ticks
        call print
        cli                             ; both words of one count
        mov ax, [TICKS]
        mov dx, [TICKS+2]
        sti
        call print_dec32
        call newline

        mov ah, 04h                     ; CH century, CL year, DH month, DL day (BCD)
        int 1Ah
        jc .no_clock
        push dx
        mov si, msg_date
        call print
        mov al, ch
        call bcd
        mov al, cl
        call bcd
        mov al, '-'
        call putc
        pop dx
        mov al, dh
        call bcd
        mov al, '-'
        call putc
        mov al, dl
        call bcd

        mov ah, 02h                     ; CH hours, CL minutes, DH seconds (BCD)
        int 1Ah
        jc .no_clock
        mov si, msg_time
        call print
        mov al, ch
        call bcd
        mov al, ':'
        call putc
        mov al, cl
        call bcd
        mov al, ':'
        call putc
        mov al, dh
        call bcd
        call newline
        jmp short .done
.no_clock:
        mov si, msg_no_clock
        call print
.done:
        mov si, msg_done
        call print
.halt:
        hlt
        jmp short .halt

; DX:AX printed in decimal.
print_dec32:
        push bx
        push cx
        push di
        mov di, 10
        xor cx, cx                      ; digits on the stack
.divide:
        mov bx, ax                      ; DX:AX / 10, the high word first
        mov ax, dx
        xor dx, dx
        div di
        xchg ax, bx                     ; BX the high quotient, DX:AX what is left
        div di
        push dx
        inc cx
        mov dx, bx
        mov bx, ax
        or bx, dx
        jnz .divide
.digit:
        pop ax
        add al, '0'
        call putc
        loop .digit
        pop di
        pop cx
        pop bx
        ret

; AL: a BCD byte printed as its two digits.
bcd:
        push ax
        push cx
        mov ah, al
        mov cl, 4
        shr al, cl
        add al, '0'
        call putc
        mov al, ah
        and al, 0Fh
        add al, '0'
        call putc
        pop cx
        pop ax
        ret

newline:
        push si
        mov si, msg_newline
        call print
        pop si
        ret

; AL: the character to print at the cursor.
putc:
        push ax
        push bx
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        pop bx
        pop ax
        ret

; SI: a zero-terminated text.
print:
        push ax
.next:
        lodsb
        test al, al
        jz .end
        call putc
        jmp short .next
.end:
        pop ax
        ret

msg_title:    db 'PACE', 13, 10, 0
msg_loops:    db 'LOOPS/TICK ', 0
msg_ticks:    db 'TICKS ', 0
msg_date:     db 'DATE ', 0
msg_time:     db ' TIME ', 0
msg_no_clock: db 'NO CLOCK'
msg_newline:  db 13, 10, 0
msg_done:     db 'PACE DONE', 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

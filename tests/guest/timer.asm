; timer.asm: a boot sector that uses the timer the way PC programs do, and says on screen
; what it found (each check prints "<name> ok" or "<name> BAD"):
;   1CH   hooks INT 1Ch and chains to the old vector; over 18 BIOS ticks its hook runs 18
;         times, and HLT wakes for each tick.
;   STOP  takes INT 8 over (as a game or a music player does), sets counter 0 to 1 kHz and
;         does not chain: its handler counts 200 interrupts while the BIOS tick count at
;         0040:006C stands still.
;   BACK  puts counter 0 and INT 8 back: the BIOS count moves again.
;   READ  counter 0, latched and read low then high, changes between two reads.
; Then "TIMER DONE".
;
; Build: nasm -f bin timer.asm -o timer.bin

        cpu 8086
        bits 16
        org 7C00h

TICKS   equ 046Ch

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

; ---- 1CH: the user timer hook, chained ------------------------------------------------
        cli                             ; nothing counts until the count to wait for is set
        mov ax, [1Ch*4]
        mov [old1c], ax
        mov ax, [1Ch*4+2]
        mov [old1c+2], ax
        mov word [1Ch*4], hook1c
        mov [1Ch*4+2], cs
        mov word [hooks], 0
        mov bx, [TICKS]
        add bx, 18
        sti
.wait18:
        hlt
        cmp [TICKS], bx
        jne .wait18
        cli
        mov ax, [old1c]                 ; the hook goes again
        mov [1Ch*4], ax
        mov ax, [old1c+2]
        mov [1Ch*4+2], ax
        sti
        mov si, msg_1ch
        cmp word [hooks], 18
        call verdict

; ---- STOP: INT 8 taken over at 1 kHz, not chained -------------------------------------
        cli
        mov ax, [08h*4]
        mov [old08], ax
        mov ax, [08h*4+2]
        mov [old08+2], ax
        mov word [08h*4], fast08
        mov [08h*4+2], cs
        mov al, 34h                     ; counter 0, low then high, mode 2
        out 43h, al
        mov ax, 1193                    ; 1000 Hz
        out 40h, al
        mov al, ah
        out 40h, al
        mov word [fast], 0
        mov bx, [TICKS]
        sti
.wait200:
        hlt
        cmp word [fast], 200
        jb .wait200
        mov si, msg_stop
        cmp [TICKS], bx
        call verdict

; ---- BACK: the BIOS's rate and handler again ------------------------------------------
        cli
        mov al, 36h                     ; counter 0, low then high, mode 3, 65536
        out 43h, al
        xor al, al
        out 40h, al
        out 40h, al
        mov ax, [old08]
        mov [08h*4], ax
        mov ax, [old08+2]
        mov [08h*4+2], ax
        sti
        mov bx, [TICKS]
        add bx, 2
.wait2:
        hlt
        cmp [TICKS], bx
        jne .wait2
        mov si, msg_back
        cmp ax, ax                      ; reaching here is the check
        call verdict

; ---- READ: counter 0 moves ------------------------------------------------------------
        call read0
        mov bx, ax
        mov cx, 2000
.spin:
        loop .spin
        call read0
        mov si, msg_read
        cmp ax, bx
        jne .moved
        cmp sp, 0                       ; ZF clear: BAD
        jmp short .say
.moved:
        cmp ax, ax                      ; ZF set: ok
.say:
        call verdict

        mov si, msg_done
        call print
.halt:
        hlt
        jmp short .halt

; Counter 0, latched, low then high, in AX.
read0:
        mov al, 00h                     ; latch counter 0
        out 43h, al
        in al, 40h
        mov ah, al
        in al, 40h
        xchg al, ah
        ret

; Prints the name at SI, then " ok" when ZF is set, " BAD" when not.
verdict:
        pushf
        call print
        popf
        mov si, msg_ok
        je .print
        mov si, msg_bad
.print:
        call print
        ret

; Prints the zero-terminated text at SI with the teletype service.
print:
        push ax
        push bx
.next:
        lodsb
        test al, al
        jz .done
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp short .next
.done:
        pop bx
        pop ax
        ret

hook1c:
        inc word [cs:hooks]
        jmp far [cs:old1c]

fast08:
        inc word [cs:fast]
        push ax
        mov al, 20h
        out 20h, al
        pop ax
        iret

old1c:  dd 0
old08:  dd 0
hooks:  dw 0
fast:   dw 0

msg_title: db 'TIMER', 13, 10, 0
msg_1ch:   db '1CH', 0
msg_stop:  db 'STOP', 0
msg_back:  db 'BACK', 0
msg_read:  db 'READ', 0
msg_ok:    db ' ok', 13, 10, 0
msg_bad:   db ' BAD', 13, 10, 0
msg_done:  db 'TIMER DONE', 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

; swap_count.asm: a boot sector that asks INT 13h AH=16h about drive B: again and again,
; counting the calls, until one reports that its diskette was changed; then prints the
; count and the new diskette's label (the first 8 bytes of its sector 2). The count tells
; at which point of the guest's run the change came: a deterministic run that makes the
; change at a cycle point gives the same count every time.
;
; Screen: "B: counting", then "B: changed after XXXXXXXX calls" (hex) and "B: <label>".
; On a failure "failed: " and the step.

        cpu 8086
        bits 16
        org 7C00h

BUFFER          equ 0600h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld

        mov si, msg_counting
        call print
        xor di, di                      ; the count: BP high word, DI low word
        xor bp, bp
.ask:
        add di, 1
        adc bp, 0
        mov ah, 16h
        mov dl, 1
        int 13h
        jnc short .none
        cmp ah, 06h                     ; the change line
        je short .changed
        jmp short .bad
.none:
        test ah, ah
        jz short .ask
.bad:
        mov si, msg_answer
        jmp short fail

.changed:
        mov si, msg_changed
        call print
        mov ax, bp
        call print_hex_word
        mov ax, di
        call print_hex_word
        mov si, msg_calls
        call print

        mov ax, 0201h                   ; B:'s sector 2
        mov cx, 0002h
        xor dh, dh
        mov dl, 1
        mov bx, BUFFER
        int 13h
        mov si, msg_read
        jc short fail
        mov si, msg_label
        call print
        mov si, BUFFER
        mov cx, 8
.char:
        lodsb
        call put_char
        loop .char
        mov si, msg_newline
        call print
        jmp short halt

fail:
        push si
        mov si, msg_failed
        call print
        pop si
        call print
halt:
        jmp short halt

; Prints AX as four hex digits.
print_hex_word:
        mov cx, 4
.digit:
        push cx
        mov cl, 4
        rol ax, cl
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe short .put
        add al, 'A' - '0' - 10
.put:
        call put_char
        pop ax
        pop cx
        loop .digit
        ret

print:
        lodsb
        test al, al
        jz short .done
        call put_char
        jmp short print
.done:
        ret

; Prints AL; keeps every register but AX.
put_char:
        push bx
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        pop bx
        ret

msg_counting    db "B: counting", 13, 10, 0
msg_changed     db "B: changed after ", 0
msg_calls       db " calls", 13, 10, 0
msg_label       db "B: ", 0
msg_answer      db "an answer of AH=16h", 13, 10, 0
msg_read        db "reading B:", 13, 10, 0
msg_failed      db "failed: ", 0
msg_newline     db 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

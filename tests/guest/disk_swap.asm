; disk_swap.asm: a boot sector that reads both diskette drives while the user changes the
; diskette in B:. It prints the label (the first 8 bytes of sector 2) of A: and of B:, asks
; INT 13h AH=16h about B: until it reports a change (06h), reads B: again and prints its new
; label, and asks once more, which must find nothing new; then waits for the next change,
; and reads the empty drive (80h).
;
; Screen: "B: change line", "A: <label>", "B: <label>", "B: no change", "B: changed",
; "B: <label>", "B: change reported once", "B: changed", "B: no diskette (80)".
; On a failure "failed" and the step.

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

        mov ah, 15h                     ; B: is a drive with change line
        mov dl, 1
        int 13h
        cmp ah, 02h
        mov si, msg_no_line
        jne short fail
        call print

        xor dl, dl
        call show_label
        mov dl, 1
        call show_label
        call ask_change                 ; nothing changed since the start
        mov si, msg_no_change
        jc short fail
        call print

        call wait_change
        mov dl, 1
        call show_label
        call ask_change
        mov si, msg_twice
        jc short fail
        mov si, msg_once
        call print

        call wait_change
        mov ax, 0201h                   ; the drive is empty now
        mov cx, 0002h
        xor dh, dh
        mov dl, 1
        mov bx, BUFFER
        int 13h
        mov si, msg_read_empty
        jnc short fail
        cmp ah, 80h
        jne short fail
        mov si, msg_empty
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

; Prints "X: " and the label of drive DL (sector 2, first 8 bytes).
show_label:
        push dx
        mov al, dl
        add al, 'A'
        call put_char
        mov si, msg_colon
        call print
        pop dx
        mov ax, 0201h
        mov cx, 0002h
        xor dh, dh
        mov bx, BUFFER
        int 13h
        mov si, msg_read
        jc short fail
        mov si, BUFFER
        mov cx, 8
.char:
        lodsb
        call put_char
        loop .char
        mov si, msg_newline
        jmp short print

; INT 13h AH=16h for B:: CF set and AH = 06h on a change; CF clear and AH = 0 without one.
; Any other answer fails.
ask_change:
        mov ah, 16h
        mov dl, 1
        int 13h
        jnc short .none
        cmp ah, 06h
        mov si, msg_bad_answer
        jne short fail
        stc
        ret
.none:
        test ah, ah
        mov si, msg_bad_answer
        jnz short fail
        ret

; Asks until B: reports a change.
wait_change:
        call ask_change
        jnc short wait_change
        mov si, msg_changed
        ; falls through to print

print:
        lodsb
        test al, al
        jz short .done
        call put_char
        jmp short print
.done:
        ret

put_char:
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        ret

msg_no_line     db "B: change line", 13, 10, 0
msg_no_change   db "B: no change", 13, 10, 0
msg_changed     db "B: changed", 13, 10, 0
msg_once        db "B: change reported once", 13, 10, 0
msg_twice       db "the change was reported twice", 13, 10, 0
msg_empty       db "B: no diskette (80)", 13, 10, 0
msg_read_empty  db "reading the empty drive", 13, 10, 0
msg_read        db "reading", 13, 10, 0
msg_bad_answer  db "an answer of AH=16h", 13, 10, 0
msg_failed      db "failed: ", 0
msg_colon       db ": ", 0
msg_newline     db 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

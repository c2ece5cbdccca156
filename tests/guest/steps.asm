; steps.asm: a boot sector for the headless script steps (steps_test.sh). Row 0 shows the
; BIOS tick count as "T=hhhh" (the low word of 0040:006C in hex), written into video memory
; after every tick; below "STEPS READY" each key read with INT 16h is echoed as its
; character, a slash and the shift byte (0040:0017) in hex as it was when the key was
; read, then a space: "A/02 ".
;
; Build: nasm -f bin steps.asm -o steps.bin

        cpu 8086
        bits 16
        org 7C00h

TICKS   equ 046Ch
SHIFTS  equ 0417h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld
        mov ax, 0003h                   ; 80 x 25 text, a clear screen
        int 10h
        mov ah, 02h                     ; the echo starts on row 2
        xor bh, bh
        mov dx, 0200h
        int 10h
        mov si, msg_ready
        call print

next:
        call show_ticks
        mov ah, 01h                     ; a key? (the check idles until a key or a tick)
        int 16h
        jz next
        mov ah, 00h
        int 16h
        call putc
        mov al, '/'
        call putc
        mov al, [SHIFTS]
        call hex_byte
        mov al, ' '
        call putc
        jmp next

; "T=hhhh" at the top left, straight into video memory.
show_ticks:
        push es
        mov ax, 0B800h
        mov es, ax
        xor di, di
        mov ax, 0700h + 'T'
        stosw
        mov al, '='
        stosw
        mov dx, [TICKS]
        mov cx, 4
.digit:
        push cx
        mov cl, 4
        rol dx, cl
        pop cx
        mov al, dl
        call hex_digit
        mov ah, 07h
        stosw
        loop .digit
        pop es
        ret

; AL: a byte printed as two hex digits.
hex_byte:
        push ax
        mov cl, 4
        shr al, cl
        call hex_digit
        call putc
        pop ax
        call hex_digit
        jmp putc

; AL: its low four bits as a hex digit in AL.
hex_digit:
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .done
        add al, 'A' - '9' - 1
.done:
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
        lodsb
        or al, al
        jz .done
        call putc
        jmp print
.done:
        ret

msg_ready db "STEPS READY", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

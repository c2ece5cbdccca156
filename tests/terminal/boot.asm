; Boot sector for the terminal front end's test when no bundled disk is built: draws a
; coloured banner with CP437 graphics, then echoes every key word it reads with INT 16h as
; hex, one a line ("1E61=a"). Key '!' asks for display mode 08h (the PCjr's 160 x 200),
; an unhandled case that raises a Tips box; key '~' switches to 40 columns.
bits 16
org 0x7C00

start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, 0x0003          ; mode 3: 80 x 25, clears the page
        int 0x10
        mov ah, 0x02            ; cursor to row 0, column 0
        xor bh, bh
        xor dx, dx
        int 0x10
        mov si, banner
        mov bl, 0x1E            ; yellow on blue
        call puts
        mov si, graphics
        mov bl, 0xCF            ; bright white on red, bit 7 set
        call puts
        mov si, prompt
        mov bl, 0x07
        call puts

wait_key:
        mov ah, 0x01            ; anything in the buffer?
        int 0x16
        jz wait_key
        mov ah, 0x00
        int 0x16
        cmp al, '!'
        je bad_mode
        cmp al, '~'
        je narrow
        push ax
        mov bl, 0x0A            ; light green
        mov al, ah
        call hexbyte
        pop ax
        push ax
        call hexbyte
        pop ax
        cmp al, 0x20
        jb .space
        cmp al, 0x7F
        je .space
        push ax
        mov al, '='
        call putc
        pop ax
        call putc
.space:
        mov al, 0x0A
        call putc
        jmp wait_key

narrow:
        mov ax, 0x0001          ; 40 x 25
        int 0x10
        mov si, narrowed
        mov bl, 0x0E
        call puts
        jmp wait_key

bad_mode:
        mov ax, 0x0008          ; a mode the card does not know
        int 0x10
        jmp wait_key

; Writes the zero-terminated text at SI with attribute BL.
puts:
        lodsb
        or al, al
        jz .done
        call putc
        jmp puts
.done:
        ret

; Writes AL with attribute BL at the cursor and moves on (teletype).
putc:
        push bx
        mov ah, 0x0E
        xor bh, bh
        int 0x10
        pop bx
        ret

; Writes AL as two hex digits.
hexbyte:
        push ax
        push cx
        mov cl, 4
        shr al, cl
        pop cx
        call hexdigit
        pop ax
        and al, 0x0F
hexdigit:
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 7
.out:
        jmp putc

banner:   db "VUVUVE TERMINAL FIXTURE", 0x0A, 0
graphics: db 0xC9, 0xCD, 0xCD, 0xBB, " ", 0x01, " ", 0xB1, 0x0A, 0
prompt:   db "> ", 0x0A, 0
narrowed: db "FORTY COLUMNS", 0x0A, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55

; frame.asm: the boot sector of the window's graphics checks. Mode 12h (640 x 480) with sixteen
; bars 40 pixels wide in colours 0 to 15, each drawn into its planes through the map mask, and
; "FRAME 12" in the BIOS's glyphs at the top left; a key switches to mode 10h (640 x 350) with
; the same bars and "FRAME 10", another to the 80 x 25 text mode with "TEXT".
;
; Build: nasm -f bin frame.asm -o DOS.bin

        cpu 8086
        bits 16
        org 7C00h

start:  xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 7C00h
        cld
        mov ax, 0012h
        mov bx, 480
        mov si, text12
        call frame
        call waitkey
        mov ax, 0010h
        mov bx, 350
        mov si, text10
        call frame
        call waitkey
        mov ax, 0003h
        int 10h
        mov si, texttext
        call print
.idle:  call waitkey
        jmp .idle

waitkey:
        xor ah, ah                      ; read key
        int 16h
        ret

; Sets mode AX, draws the bars over BX lines, then the text at SI from the top-left cell.
frame:  int 10h
        mov ax, 0A000h
        mov es, ax
        xor bp, bp                      ; the bar's colour, its planes' map mask
.bar:   mov dx, 3C4h                    ; sequencer: map mask
        mov al, 02h
        out dx, al
        inc dx
        mov ax, bp
        out dx, al
        mov ax, 5                       ; 5 bytes a bar: from byte colour x 5 of each line
        mul bp
        mov di, ax
        mov cx, bx
.line:  push cx
        mov al, 0FFh
        mov cx, 5
        rep stosb
        add di, 80 - 5
        pop cx
        loop .line
        inc bp
        cmp bp, 16
        jb .bar
        mov dx, 3C4h                    ; all four planes again
        mov al, 02h
        out dx, al
        inc dx
        mov al, 0Fh
        out dx, al
        ; fall through

; Writes the zero-ended string at SI through teletype output, in white.
print:  lodsb
        or al, al
        jz .done
        mov ah, 0Eh
        mov bx, 000Fh
        int 10h
        jmp print
.done:  ret

text12:   db 'FRAME 12', 0
text10:   db 'FRAME 10', 0
texttext: db 'TEXT', 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

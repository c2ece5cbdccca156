; keyecho.asm: the boot sector the window test runs. It switches to 40 and then 80 columns,
; draws a title and a colour bar, then shows every key read through INT 16h: printable
; characters after "Typed:", and each key word in hex from row 4 on. 'q' asks for a video mode
; the card lacks (08h, the PCjr's 160 x 200), so the machine reports it in a "Tips" box.
;
; Build: nasm -f bin keyecho.asm -o DOS.bin

        cpu 8086
        bits 16
        org 7C00h

ATTR_TITLE      equ 1Fh                 ; bright white on blue
ATTR_TYPED      equ 0Eh                 ; yellow
ATTR_WORD       equ 0Ah                 ; light green
BLOCK           equ 0DBh                ; full block

start:  xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 7C00h
        cld
        mov ax, 0001h                   ; 40 x 25: the window follows the mode change...
        int 10h
        mov ax, 0003h                   ; ...and back to 80 x 25
        int 10h

        mov si, title
        mov dx, 0000h
        mov bl, ATTR_TITLE
        call print

        mov dx, 0100h                   ; row 1: a block in each of the 16 colours
        xor bl, bl
.bar:   mov al, BLOCK
        call putc
        inc bl
        cmp bl, 16
        jne .bar

        mov si, typed
        mov dx, 0200h
        mov bl, ATTR_TYPED
        call print
        mov [typedpos], dx

main:   mov dx, [typedpos]              ; the cursor waits after the typed text
        call setcur
        xor ah, ah                      ; read key
        int 16h
        mov di, ax
        cmp al, 20h                     ; printable: echo it
        jb .word
        cmp al, 7Eh
        ja .word
        mov dx, [typedpos]
        mov bl, ATTR_TYPED
        call putc
        mov [typedpos], dx
.word:  mov dx, [wordpos]
        mov bl, ATTR_WORD
        mov cx, 4
.digit: push cx
        mov cl, 4
        rol di, cl
        mov ax, di
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .dec
        add al, 'A' - '0' - 10
.dec:   call putc
        pop cx
        loop .digit
        inc dl                          ; a space between words, 16 words a row
        cmp dl, 80
        jb .keep
        xor dl, dl
        inc dh
.keep:  mov [wordpos], dx
        mov dx, [typedpos]
        call setcur
        mov ax, di
        cmp al, 'q'
        jne main
        mov ax, 0008h                   ; a mode the card does not have
        int 10h
        jmp main

; Writes AL with attribute BL at row DH, column DL of page 0 and moves DL on.
putc:   push ax
        push bx
        push cx
        call setcur
        mov ah, 09h
        xor bh, bh
        mov cx, 1
        int 10h
        inc dl
        pop cx
        pop bx
        pop ax
        ret

; Writes the zero-ended string at SI with attribute BL from row DH, column DL.
print:  lodsb
        or al, al
        jz .done
        call putc
        jmp print
.done:  ret

setcur: push ax
        push bx
        mov ah, 02h
        xor bh, bh
        int 10h
        pop bx
        pop ax
        ret

title:    db ' VUVUVE WINDOW TEST ', 0
typed:    db 'Typed: ', 0
typedpos: dw 0
wordpos:  dw 0400h

        times 510 - ($ - $$) db 0
        dw 0AA55h

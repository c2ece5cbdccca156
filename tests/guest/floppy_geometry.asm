; floppy_geometry.asm: a boot sector for diskettes of every size. It asks INT 13h AH=08h
; for the geometry, reads the last sector of the disk with it, and prints what it found.
;
; Results: 0000:0600 BX CX DX from AH=08h, then the diskette parameter table's sectors
; per track (byte); 0000:05FE 'OK' when the last sector starts with "LAST".
; Screen: "geometry read" then "last sector ok" or "last sector bad".

        cpu 8086
        bits 16
        org 7C00h

RESULTS         equ 0600h
DONE            equ 05FEh
BUFFER          equ 8000h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti

        mov ah, 08h
        xor dl, dl
        int 13h
        jc bad
        mov [RESULTS], bx
        mov [RESULTS + 2], cx
        mov [RESULTS + 4], dx
        mov al, [es:di + 4]
        mov [RESULTS + 6], al
        mov si, geometry_text
        call print

        xor ax, ax
        mov es, ax
        mov bx, BUFFER
        xor dl, dl                      ; CH last cylinder, CL last sector, DH last head
        mov ax, 0201h
        int 13h
        jc bad
        cmp word [BUFFER], 'LA'
        jne bad
        cmp word [BUFFER + 2], 'ST'
        jne bad
        mov si, ok_text
        call print
        mov word [DONE], 'OK'
        jmp spin
bad:
        mov si, bad_text
        call print
spin:
        jmp spin

print:
        lodsb
        or al, al
        jz .done
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp print
.done:
        ret

geometry_text   db "geometry read", 13, 10, 0
ok_text         db "last sector ok", 13, 10, 0
bad_text        db "last sector bad", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

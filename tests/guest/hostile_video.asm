; hostile_video.asm: a boot sector that asks INT 10h for everything a broken or hostile
; program might: cursors far below and right of the page, line feeds past the last row,
; reads at such cursors, counts up to 65535, strings of 255 bytes from the top of memory
; at (255, 255) on page 7, and windows past the page. None of it may reach outside video
; memory (the test runs under the sanitizers too).
;
; Results: 0000:05FE 'OK' once every call has returned.

        cpu 8086
        bits 16
        org 7C00h

DONE            equ 05FEh

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 7C00h
        sti

        mov si, cursors
.next:
        lodsw                           ; DX: row high, column low
        mov dx, ax
        cmp dx, 0
        je .windows
        push si
        call abuse_page0
        mov ax, 0507h                   ; the same on page 7 as the active page
        int 10h
        mov bh, 7
        call abuse
        mov ax, 0500h
        int 10h
        pop si
        jmp .next

.windows:
        mov si, windows
.window:
        lodsw
        mov cx, ax                      ; top row, left column
        cmp cx, 0FFFFh
        je .finish
        lodsw
        mov dx, ax                      ; bottom row, right column
        mov ax, 0601h
        mov bh, 70h
        int 10h
        mov ax, 0703h
        int 10h
        mov ax, 06FFh
        int 10h
        jmp .window

.finish:
        mov ax, 0083h                   ; mode 3, memory kept
        int 10h
        mov word [DONE], 'OK'
.spin:
        jmp .spin

; Every write and read service at cursor DX of page BH.
abuse_page0:
        xor bh, bh
abuse:
        mov ah, 02h
        int 10h
        mov ax, 0958h                   ; 'X', 65535 times
        mov bl, 1Eh
        mov cx, 0FFFFh
        int 10h
        mov ah, 02h
        int 10h
        mov ax, 0A0Ah                   ; line feeds by write character
        mov cx, 300
        int 10h
        mov ah, 02h
        int 10h
        mov cx, 40
.teletype:
        mov ax, 0E0Ah                   ; line feed
        int 10h
        mov ax, 0E41h                   ; 'A'
        int 10h
        mov ax, 0E08h                   ; backspace
        int 10h
        mov ah, 08h                     ; read at the cursor
        int 10h
        loop .teletype
        mov ah, 02h
        int 10h
        mov ah, 08h
        int 10h
        push es
        mov ax, 0FFFFh                  ; the string runs to the very top of memory and wraps
        mov es, ax
        mov bp, 0FF80h
        mov ax, 1301h
        mov cx, 0FFh
        int 10h
        pop es
        ret

cursors:
        dw 1E00h, 0FFFFh, 18FFh, 0C850h, 1850h, 184Fh, 0
windows:
        dw 0000h, 0FFFFh
        dw 1E00h, 0FFFFh
        dw 0050h, 18FFh
        dw 0A0Ah, 0505h                 ; bottom right above and left of top left
        dw 0FFFFh

        times 510 - ($ - $$) db 0
        dw 0AA55h

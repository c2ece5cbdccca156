; hard_disk_program.asm: HDPROG.BIN on the test hard disk (hard_disk.img), which the
; partition's boot sector loads to 0000:8000 with DL = the drive. The first time it starts
; it boots again through INT 19h; the second time it prints the drive and its geometry
; (INT 13h AH=08h), prints HELLO.TXT, writes "WRITTEN BY THE GUEST" over the start of
; WRITE.TXT (AH=43h), reads that sector back (AH=42h) and prints it.
;
; Results: 0000:05F0 the number of starts (byte); 0000:05FE 'OK' when all went well.
; Screen: "HDPROG: start 2 from drive 80", "geometry 2 x 255 x 63", the text of HELLO.TXT,
; "WRITE.TXT: " and what it holds now, then "HDPROG: done"; or "HDPROG: failed".

        cpu 8086
        bits 16
        org 8000h

; Goes on when CF is clear, else to failed (out of a short jump's reach).
%macro check 0
        jnc %%ok
        jmp failed
%%ok:
%endmacro

STARTS          equ 05F0h
DONE            equ 05FEh
BUFFER          equ 9000h

start:
        mov [BOOT_DRIVE], dl
        inc byte [STARTS]
        cmp byte [STARTS], 1
        jne short .second
        mov si, msg_again
        call print
        int 19h
.second:
        mov si, msg_start
        call print
        mov al, [STARTS]
        xor ah, ah
        call print_number
        mov si, msg_from
        call print
        mov al, [BOOT_DRIVE]
        call print_hex
        call newline

        mov ah, 08h                     ; the geometry, as INT 13h addresses the disk
        mov dl, [BOOT_DRIVE]
        int 13h
        check
        push cx
        push dx
        mov si, msg_geometry
        call print
        mov ah, cl                      ; cylinders: CH and CL bits 6-7, plus one
        mov cl, 6
        shr ah, cl
        mov al, ch
        inc ax
        call print_number
        mov si, msg_times
        call print
        pop dx
        mov al, dh                      ; heads: the last one plus one
        xor ah, ah
        inc ax
        call print_number
        mov si, msg_times
        call print
        pop cx
        mov al, cl                      ; sectors per track
        and ax, 003Fh
        call print_number
        call newline

        mov si, hello_name
        call find_file
        check
        push cx
        mov bx, BUFFER
        call load_file
        pop cx
        check
        mov si, BUFFER
        call print_count

        mov si, write_name              ; the first sector of WRITE.TXT, changed and back
        call find_file
        check
        push ax
        mov cx, 512
        mov bx, BUFFER
        call load_file
        pop ax
        check
        mov si, written
        mov di, BUFFER
        mov cx, written_size
        rep movsb
        call write_cluster
        check
        mov di, BUFFER                  ; forget it, and read it from the disk again
        mov cx, 512
        xor al, al
        rep stosb
        mov si, write_name
        call find_file
        check
        mov cx, 512
        mov bx, BUFFER
        call load_file
        check
        mov si, msg_write
        call print
        mov si, BUFFER
        mov cx, written_size
        call print_count
        call newline
        mov word [DONE], 'OK'
        mov si, msg_done
        call print
        jmp short halt

failed:
        mov si, msg_failed
        call print
halt:
        jmp short halt

; Writes BUFFER to the first sector of cluster AX (INT 13h AH=43h). CF set on failure.
write_cluster:
        sub ax, 2
        mov cl, [BPB_CLUSTER]
        xor ch, ch
        mul cx
        add ax, [DATA_START]
        adc dx, 0
        add ax, [BPB_HIDDEN]
        adc dx, [BPB_HIDDEN + 2]
        mov word [PACKET], 16
        mov word [PACKET + 2], 1
        mov word [PACKET + 4], BUFFER
        mov word [PACKET + 6], 0
        mov [PACKET + 8], ax
        mov [PACKET + 10], dx
        mov word [PACKET + 12], 0
        mov word [PACKET + 14], 0
        mov si, PACKET
        mov dl, [BOOT_DRIVE]
        mov ax, 4300h
        int 13h
        ret

; Teletype output of the text at DS:SI up to its zero byte / of CX bytes at DS:SI.
print:
        lodsb
        test al, al
        jz short .done
        call put_char
        jmp short print
.done:
        ret
print_count:
        jcxz .done
.next:
        lodsb
        call put_char
        loop .next
.done:
        ret
newline:
        mov al, 13
        call put_char
        mov al, 10
put_char:
        push bx
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        pop bx
        ret

; AX in decimal.
print_number:
        xor cx, cx
        mov bx, 10
.digit:
        xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz short .digit
.out:
        pop ax
        add al, '0'
        call put_char
        loop .out
        ret

; AL in two hexadecimal digits.
print_hex:
        push ax
        mov cl, 4
        shr al, cl
        call .nibble
        pop ax
        and al, 0Fh
.nibble:
        add al, '0'
        cmp al, '9'
        jbe short .put
        add al, 'A' - '9' - 1
.put:
        jmp put_char

%include "hard_disk_fat.inc"

hello_name      db "HELLO   TXT"
write_name      db "WRITE   TXT"
written         db "WRITTEN BY THE GUEST"
written_size    equ $ - written
msg_again       db "HDPROG: booting again", 13, 10, 0
msg_start       db "HDPROG: start ", 0
msg_from        db " from drive ", 0
msg_geometry    db "geometry ", 0
msg_times       db " x ", 0
msg_write       db "WRITE.TXT: ", 0
msg_done        db "HDPROG: done", 13, 10, 0
msg_failed      db "HDPROG: failed", 13, 10, 0

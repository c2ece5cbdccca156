; boot.asm: boot sector of the bundled diskette DOS.bin (FAT12, 1.44 MB). It loads the
; machine monitor from the reserved sectors that follow it (the BPB's reserved-sector
; count covers both) with INT 13h and starts it at 0800:0000 with DL = boot drive.
;
; Build: nasm -f bin -O0 -w+all -Werror boot.asm. mformat -B keeps the code and rewrites
; the geometry fields of the BPB below.

        cpu 8086
        bits 16
        org 7C00h

MON_SEG         equ 0800h               ; the monitor runs at 0800:0000 (linear 8000h)
MON_SIGNATURE   equ 'VM'                ; bytes 2-3 of the monitor
TRIES           equ 3

        jmp short start
        nop

; BIOS parameter block of a 1.44 MB diskette.
oem_name        db 'VUVUVE  '
bytes_per_sec   dw 512
secs_per_clus   db 1
reserved_secs   dw 16                   ; this sector and the monitor's 15
fat_count       db 2
root_entries    dw 224
total_secs      dw 2880
media           db 0F0h
secs_per_fat    dw 9
secs_per_track  dw 18
head_count      dw 2
hidden_secs     dd 0
total_secs32    dd 0
drive_number    db 0
                db 0
ext_signature   db 29h
volume_serial   dd 56555645h
volume_label    db 'VUVUVE     '
fs_type         db 'FAT12   '

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 7C00h
        mov ds, ax
        sti
        cld
        mov [boot_drive], dl

        ; The monitor fills reserved sectors 2 to N of track 0, head 0.
        mov ax, [reserved_secs]
        dec ax
        jz short no_monitor
        cmp ax, 17
        ja short no_monitor
        mov [sectors], al

        mov si, TRIES
.read:
        mov ax, MON_SEG
        mov es, ax
        xor bx, bx
        mov ah, 02h
        mov al, [sectors]
        mov cx, 0002h                   ; cylinder 0, sector 2
        xor dh, dh
        mov dl, [boot_drive]
        int 13h
        jnc short .loaded
        xor ah, ah                      ; reset and try again
        mov dl, [boot_drive]
        int 13h
        dec si
        jnz short .read
        mov si, msg_read
        jmp short fail

.loaded:
        cmp word [es:2], MON_SIGNATURE
        jne short no_monitor
        mov dl, [boot_drive]
        jmp MON_SEG:0000h

no_monitor:
        mov si, msg_missing
fail:
        lodsb
        test al, al
        jz short .wait
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp short fail
.wait:
        xor ah, ah                      ; any key: boot again
        int 16h
        int 19h

boot_drive      db 0
sectors         db 0
msg_read        db 'VUVuve boot: disk read error.', 10, 'Press a key to retry.', 10, 0
msg_missing     db 'VUVuve boot: no monitor on this disk.', 10, 'Press a key to retry.', 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

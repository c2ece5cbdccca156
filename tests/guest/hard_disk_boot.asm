; hard_disk_boot.asm: the boot sector of the test hard disk's FAT partition (hard_disk.img).
; The MBR starts it with DL = the drive. It makes sure the BIOS has the extended disk
; services (INT 13h AH=41h), finds HDPROG.BIN in the root directory, loads it to 0000:8000
; and starts it with DL = the drive. mformat -B keeps this code and writes the BPB.

        cpu 8086
        bits 16
        org 7C00h

PROGRAM         equ 8000h

        jmp short start
        nop
        times 3Eh - ($ - $$) db 0       ; the BPB and the extended BPB, filled by mformat

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 7C00h
        mov ds, ax
        mov es, ax
        sti
        cld
        mov [BOOT_DRIVE], dl
        mov ah, 41h
        mov bx, 55AAh
        int 13h
        mov si, msg_no_extensions
        jc short fail
        cmp bx, 0AA55h
        jne short fail
        test cl, 1                      ; fixed-disk access: AH=42h
        jz short fail
        mov si, program_name
        call find_file
        mov si, msg_no_program
        jc short fail
        mov bx, PROGRAM
        call load_file
        mov si, msg_read_failed
        jc short fail
        mov dl, [BOOT_DRIVE]
        jmp 0000h:PROGRAM

fail:
        lodsb
        test al, al
        jz short .halt
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp short fail
.halt:
        jmp short .halt

%include "hard_disk_fat.inc"

program_name    db "HDPROG  BIN"
msg_no_extensions db "BOOT: no extended disk services", 13, 10, 0
msg_no_program  db "BOOT: HDPROG.BIN is missing", 13, 10, 0
msg_read_failed db "BOOT: cannot read HDPROG.BIN", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

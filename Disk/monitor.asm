; monitor.asm: the VUVuve machine monitor, the resident program on the bundled diskette.
; It shows what the machine reports (memory, equipment, clock, keys, video, disk) and
; checks those services from a small command line. Runs at 0800:0000, loaded by boot.asm.
;
; Build: nasm -f bin -O0 -w+all -Werror monitor.asm (padded to the 15 reserved sectors).

        cpu 8086
        bits 16
        org 0

MON_SEG         equ 0800h
MON_SECTORS     equ 15

ROWS            equ 25
BODY_TOP        equ 1                   ; row 0 is the title bar with the clock
LINE_MAX        equ 60

ATTR_TITLE      equ 1Fh                 ; bright white on blue
ATTR_TEXT       equ 07h                 ; light grey on black
ATTR_PROMPT     equ 0Eh                 ; yellow
ATTR_GOOD       equ 0Ah                 ; light green
ATTR_BAD        equ 0Ch                 ; light red

; Sector buffers of the disk check, past the program in its segment.
WRITE_BUF       equ 4000h
READ_BUF        equ 4200h
; The sector the disk check uses: the last one of the diskette, past the few clusters the
; file system holds.
CHECK_CYL       equ 79
CHECK_HEAD      equ 1
CHECK_SECTOR    equ 18

KEY_ENTER       equ 0Dh
KEY_BACKSPACE   equ 08h
KEY_ESC         equ 1Bh

        jmp short init
        db 'VM'                         ; signature the boot sector checks
        db 'VUVuve machine monitor', 0

init:
        cli
        mov ax, cs
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0FFFEh
        sti
        cld
        mov [boot_drive], dl
        call screen_setup
        call banner
.loop:
        call read_line
        call run_command
        jmp short .loop

; =======================================================================================
; Screen. The monitor keeps its own cursor (cur_row, cur_col) and puts the card's cursor
; there after each write, because drawing the clock moves the card's cursor.
; =======================================================================================

; Reads the column count, draws the title bar and clears the body.
screen_setup:
        mov ah, 0Fh                     ; get display mode: AH = columns
        int 10h
        mov [cols], ah
        mov byte [cur_row], 0
        mov byte [cur_col], 0
        call place_cursor
        mov ax, 0900h + ' '
        mov bx, ATTR_TITLE
        xor cx, cx
        mov cl, [cols]
        int 10h
        mov ax, 1300h                   ; write string
        mov bx, ATTR_TITLE
        mov bp, title_text
        mov cl, title_len
        mov dx, 0001h                   ; row 0, column 1
        int 10h
        mov word [last_tick], 0FFFFh    ; draw the clock at the next poll
        jmp cls_body

; Fills rows 1 to 24 with blanks and puts the cursor on row 1.
cls_body:
        push ax
        push bx
        push cx
        mov byte [cur_row], BODY_TOP
        mov byte [cur_col], 0
        call place_cursor
        mov al, [cols]
        mov cl, ROWS - BODY_TOP
        mul cl
        mov cx, ax
        mov ax, 0900h + ' '
        mov bx, ATTR_TEXT
        int 10h
        call place_cursor
        pop cx
        pop bx
        pop ax
        ret

; Puts the card's cursor of page 0 at (cur_col, cur_row).
place_cursor:
        push ax
        push bx
        push dx
        mov ah, 02h
        xor bh, bh
        mov dh, [cur_row]
        mov dl, [cur_col]
        int 10h
        pop dx
        pop bx
        pop ax
        ret

; Starts a new line; on the last row the body scrolls up and the title bar stays.
newline:
        push ax
        push bx
        push cx
        push dx
        mov byte [cur_col], 0
        cmp byte [cur_row], ROWS - 1
        jae short .scroll
        inc byte [cur_row]
        jmp short .done
.scroll:
        mov ax, 0601h                   ; scroll window up one line
        mov bh, ATTR_TEXT
        mov cx, BODY_TOP * 256
        mov dh, ROWS - 1
        mov dl, [cols]
        dec dl
        int 10h
.done:
        call place_cursor
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; Writes AL with attribute [attr] at the cursor and moves on; 0Ah starts a new line.
putc:
        cmp al, 0Ah
        je short newline
        push ax
        push bx
        push cx
        call place_cursor
        mov ah, 09h
        xor bh, bh
        mov bl, [attr]
        mov cx, 1
        int 10h
        call advance
        pop cx
        pop bx
        pop ax
        ret

; Writes AL as a glyph, whatever its code. The card's writer acts on 07h, 08h, 0Ah and
; 0Dh instead of showing them, so those four go straight into video memory (page 0).
put_glyph:
        cmp al, 07h
        je short .direct
        cmp al, 08h
        je short .direct
        cmp al, 0Ah
        je short .direct
        cmp al, 0Dh
        je short .direct
        jmp short putc
.direct:
        push ax
        push bx
        push es
        push ax
        mov al, [cur_row]
        mul byte [cols]
        add al, [cur_col]
        adc ah, 0
        shl ax, 1
        mov bx, ax
        mov ax, 0B800h
        mov es, ax
        pop ax
        mov ah, [attr]
        mov [es:bx], ax
        pop es
        call advance
        pop bx
        pop ax
        ret

; Moves the cursor one cell on, to the next line after the last column.
advance:
        inc byte [cur_col]
        push ax
        mov al, [cur_col]
        cmp al, [cols]
        pop ax
        jb short .same_line
        jmp newline
.same_line:
        jmp place_cursor

; Erases the cell before the cursor and moves back onto it.
back_cell:
        push ax
        push bx
        push cx
        cmp byte [cur_col], 0
        je short .up
        dec byte [cur_col]
        jmp short .erase
.up:
        cmp byte [cur_row], BODY_TOP
        jbe short .done
        dec byte [cur_row]
        mov al, [cols]
        dec al
        mov [cur_col], al
.erase:
        call place_cursor
        mov ax, 0900h + ' '
        mov bx, ATTR_TEXT
        mov cx, 1
        int 10h
        call place_cursor
.done:
        pop cx
        pop bx
        pop ax
        ret

; Writes the zero-terminated string at DS:SI.
puts:
        push ax
        push si
.next:
        lodsb
        test al, al
        jz short .done
        call putc
        jmp short .next
.done:
        pop si
        pop ax
        ret

; Writes the string at SI with attribute BL, then returns to the text attribute.
puts_attr:
        mov [attr], bl
        call puts
        mov byte [attr], ATTR_TEXT
        ret

; Writes AL as two hex digits.
put_hex2:
        push ax
        push cx
        mov ah, al
        mov cl, 4
        shr al, cl
        call put_nibble
        mov al, ah
        call put_nibble
        pop cx
        pop ax
        ret

put_nibble:
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe short .digit
        add al, 'A' - '9' - 1
.digit:
        jmp putc

; Writes AX as four hex digits.
put_hex4:
        xchg al, ah
        call put_hex2
        xchg al, ah
        jmp put_hex2

; Writes AX in decimal.
put_dec:
        push ax
        push bx
        push cx
        push dx
        mov bx, 10
        xor cx, cx
.divide:
        xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz short .divide
.write:
        pop ax
        add al, '0'
        call putc
        loop .write
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; =======================================================================================
; Keyboard and clock. While no key is waiting the monitor polls INT 16h AH=01h (which
; sleeps until the next tick or key once the checks come fast) and redraws the clock in the
; title bar whenever the tick count moves.
; =======================================================================================

; Returns the next key word in AX.
get_key:
        mov ah, 01h
        int 16h
        jnz short .ready
        call clock_update
        jmp short get_key
.ready:
        xor ah, ah
        int 16h
        ret

clock_update:
        push ax
        push bx
        push cx
        push dx
        push bp
        xor ah, ah                      ; read tick count
        int 1Ah
        cmp dx, [last_tick]
        je short .done
        mov [last_tick], dx
        mov ah, 02h                     ; read time (BCD)
        int 1Ah
        mov bx, clock_text
        mov al, ch
        call bcd_into
        mov al, cl
        call bcd_into
        mov al, dh
        call bcd_into
        mov ax, 1300h
        mov bx, ATTR_TITLE
        mov bp, clock_text
        mov cl, 8
        xor dh, dh
        mov dl, [cols]
        sub dl, 9
        int 10h
        call place_cursor
.done:
        pop bp
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; Stores the BCD byte AL as two digits at [BX] and steps BX past them and a separator.
bcd_into:
        push cx
        mov ah, al
        mov cl, 4
        shr al, cl
        add al, '0'
        mov [bx], al
        mov al, ah
        and al, 0Fh
        add al, '0'
        mov [bx+1], al
        add bx, 3
        pop cx
        ret

; Writes the BCD byte AL as two digits.
put_bcd:
        jmp put_hex2

; =======================================================================================
; Command line
; =======================================================================================

; Shows the prompt and reads a line into line_buf (zero-terminated), with Backspace and
; Esc (erase the line).
read_line:
        mov si, prompt_text
        mov bl, ATTR_PROMPT
        call puts_attr
        xor cx, cx                      ; CX = length
.key:
        call get_key
        cmp al, KEY_ENTER
        je short .enter
        cmp al, KEY_BACKSPACE
        je short .backspace
        cmp al, KEY_ESC
        je short .erase_line
        cmp al, ' '
        jb short .key
        cmp al, 7Eh
        ja short .key
        cmp cx, LINE_MAX
        jae short .key
        mov bx, cx
        mov [line_buf+bx], al
        inc cx
        call putc
        jmp short .key
.backspace:
        jcxz .key
        dec cx
        call back_cell
        jmp short .key
.erase_line:
        jcxz .key
        dec cx
        call back_cell
        jmp short .erase_line
.enter:
        mov bx, cx
        mov byte [line_buf+bx], 0
        jmp newline

; Finds the command named by the first word of line_buf and runs it with SI at the
; rest of the line.
run_command:
        mov si, line_buf
        call skip_spaces
        cmp byte [si], 0
        je short .empty
        mov bx, commands
.try:
        mov di, [bx]
        test di, di
        jz short .unknown
        push si
        call match_word
        jnc short .found
        pop si
        add bx, 4
        jmp short .try
.found:
        add sp, 2
        call skip_spaces
        jmp [bx+2]
.unknown:
        push si
        mov si, msg_unknown
        mov bl, ATTR_BAD
        call puts_attr
        pop si
.copy_word:
        lodsb
        cmp al, ' '
        jbe short .hint
        call putc
        jmp short .copy_word
.hint:
        mov si, msg_unknown_hint
        call puts
.empty:
        ret

skip_spaces:
        cmp byte [si], ' '
        jne short .done
        inc si
        jmp short skip_spaces
.done:
        ret

; Compares the word at SI, ignoring case, with the lower-case name at DI. Match: CF = 0
; and SI past the word. No match: CF = 1.
match_word:
.next:
        mov al, [si]
        cmp al, 'A'
        jb short .compare
        cmp al, 'Z'
        ja short .compare
        add al, 'a' - 'A'
.compare:
        mov ah, [di]
        test ah, ah
        jz short .name_end
        cmp al, ah
        jne short .no
        inc si
        inc di
        jmp short .next
.name_end:
        cmp al, ' '
        je short .yes
        test al, al
        jz short .yes
.no:
        stc
        ret
.yes:
        clc
        ret

commands:
        dw name_help, cmd_help
        dw name_cls, cmd_cls
        dw name_time, cmd_time
        dw name_date, cmd_date
        dw name_keys, cmd_keys
        dw name_colors, cmd_colors
        dw name_chars, cmd_chars
        dw name_mode, cmd_mode
        dw name_disk, cmd_disk
        dw name_mem, cmd_mem
        dw name_reboot, cmd_reboot
        dw 0

; =======================================================================================
; Commands
; =======================================================================================

banner:
        mov si, msg_banner
        mov bl, ATTR_GOOD
        call puts_attr
        call cmd_mem
        mov si, msg_boot_drive
        call puts
        mov al, [boot_drive]
        call put_hex2
        mov si, msg_banner_end
        jmp puts

cmd_help:
        mov si, msg_help
        jmp puts

cmd_cls:
        jmp cls_body

; Memory from INT 12h and INT 15h AH=88h, equipment from INT 11h.
cmd_mem:
        mov si, msg_memory
        call puts
        int 12h
        call put_dec
        mov si, msg_conventional
        call puts
        mov ah, 88h                     ; extended memory size
        int 15h
        jc short .no_extended
        call put_dec
        mov si, msg_extended
        call puts
        jmp short .equipment
.no_extended:
        mov si, msg_no_extended
        call puts
.equipment:
        mov si, msg_equipment
        call puts
        int 11h
        mov dx, ax
        call put_hex4
        mov si, msg_equipment_2
        call puts
        xor ax, ax                      ; diskette drives: bit 0, count - 1 in bits 6-7
        test dl, 01h
        jz short .drives
        mov al, dl
        mov cl, 6
        shr al, cl
        inc al
.drives:
        call put_dec
        mov si, msg_drives
        cmp al, 1
        jne short .plural
        mov si, msg_drive               ; one drive
.plural:
        call puts
        mov bl, dl                      ; initial video mode: bits 4-5
        mov cl, 4
        shr bl, cl
        and bx, 3
        shl bx, 1
        mov si, [video_names+bx]
        call puts
        mov al, dh                      ; serial ports: bits 9-11
        shr al, 1
        and ax, 7
        call put_dec
        mov si, msg_serial
        call puts
        mov al, dh                      ; parallel ports: bits 14-15
        mov cl, 6
        shr al, cl
        xor ah, ah
        call put_dec
        mov si, msg_parallel
        call puts
        test dl, 02h
        jz short .no_fpu
        mov si, msg_fpu
        call puts
.no_fpu:
        mov al, 0Ah
        jmp putc

; Time of day and tick count from INT 1Ah.
cmd_time:
        mov si, msg_time
        call puts
        mov ah, 02h
        int 1Ah
        mov al, ch
        call put_bcd
        mov al, ':'
        call putc
        mov al, cl
        call put_bcd
        mov al, ':'
        call putc
        mov al, dh
        call put_bcd
        mov si, msg_ticks
        call puts
        xor ah, ah
        int 1Ah
        mov ax, cx
        call put_hex4
        mov ax, dx
        call put_hex4
        mov si, msg_ticks_end
        jmp puts

cmd_date:
        mov si, msg_date
        call puts
        mov ah, 04h
        int 1Ah
        mov al, ch
        call put_bcd
        mov al, cl
        call put_bcd
        mov al, '-'
        call putc
        mov al, dh
        call put_bcd
        mov al, '-'
        call putc
        mov al, dl
        call put_bcd
        mov al, 0Ah
        jmp putc

; Shows the key word of each key until Esc.
cmd_keys:
        mov si, msg_keys
        call puts
.key:
        call get_key
        mov dx, ax
        mov si, msg_key_word
        call puts
        mov ax, dx
        call put_hex4
        mov si, msg_key_scan
        call puts
        mov al, dh
        call put_hex2
        mov si, msg_key_char
        call puts
        mov al, dl
        call put_hex2
        mov al, 'h'
        call putc
        cmp dl, ' '
        jb short .end_line
        cmp dl, 7Eh
        ja short .end_line
        mov si, msg_key_quote
        call puts
        mov al, dl
        call putc
        mov al, "'"
        call putc
.end_line:
        mov al, 0Ah
        call putc
        cmp dl, KEY_ESC
        jne short .key
        ret

; The 16 x 8 attribute chart: one row per background, one cell per foreground, each cell
; showing its attribute in hex in that attribute.
cmd_colors:
        mov si, msg_colors
        call puts
        xor dl, dl                      ; DL = attribute
.row:
        mov al, ' '
        call putc
.cell:
        mov [attr], dl
        cmp byte [cols], 80
        jb short .narrow
        mov al, ' '
        call putc
        mov al, dl
        call put_hex2
        mov al, ' '
        call putc
        jmp short .next
.narrow:
        mov al, dl
        call put_hex2
.next:
        inc dl
        test dl, 0Fh
        jnz short .cell
        mov byte [attr], ATTR_TEXT
        mov al, 0Ah
        call putc
        cmp dl, 80h
        jb short .row
        ret

; All 256 characters, 32 to a row, each row led by the code of its first character.
cmd_chars:
        mov si, msg_chars
        call puts
        xor dl, dl
.row:
        mov al, dl
        call put_hex2
        mov al, ':'
        call putc
.glyph:
        cmp byte [cols], 80
        jb short .tight
        mov al, ' '
        call putc
.tight:
        mov al, dl
        call put_glyph
        inc dl
        test dl, 1Fh
        jnz short .glyph
        mov al, 0Ah
        call putc
        test dl, dl
        jnz short .row
        ret

; mode 40 / mode 80: INT 10h AH=00h with mode 01h or 03h.
cmd_mode:
        mov al, 01h
        cmp word [si], '40'
        je short .set
        mov al, 03h
        cmp word [si], '80'
        je short .set
        mov si, msg_mode_usage
        jmp puts
.set:
        mov bl, [si+2]
        cmp bl, ' '
        ja short .bad
        xor ah, ah
        int 10h
        call screen_setup
        mov si, msg_mode
        call puts
        xor ax, ax
        mov al, [cols]
        call put_dec
        mov si, msg_mode_end
        jmp puts
.bad:
        mov si, msg_mode_usage
        jmp puts

; Writes a pattern to the last sector with INT 13h AH=03h, reads it back with AH=02h and
; compares. The disk keeps written sectors in memory only; DOS.bin stays as it was.
cmd_disk:
        mov si, msg_disk
        call puts
        xor ah, ah                      ; the pattern: a title, then bytes from the tick count
        int 1Ah
        mov di, WRITE_BUF
        mov si, disk_stamp
        mov cx, disk_stamp_len
        rep movsb
        mov ax, dx
        mov cx, (512 - disk_stamp_len) / 2
.fill:
        stosw
        add ax, 0135h
        loop .fill
        mov di, READ_BUF                ; the read buffer starts different from the pattern
        mov al, 0E5h
        mov cx, 512
        rep stosb

        mov si, msg_disk_write
        call puts
        mov ax, 0301h
        mov bx, WRITE_BUF
        call disk_call
        jc short .failed
        mov si, msg_disk_read
        call puts
        mov ax, 0201h
        mov bx, READ_BUF
        call disk_call
        jc short .failed

        mov si, WRITE_BUF
        mov di, READ_BUF
        mov cx, 512
        repe cmpsb
        jne short .mismatch
        mov si, msg_disk_ok
        mov bl, ATTR_GOOD
        jmp puts_attr
.mismatch:
        mov ax, si                      ; CMPSB stopped one past the first difference
        sub ax, WRITE_BUF + 1
        mov si, msg_disk_mismatch
        mov bl, ATTR_BAD
        call puts_attr
        call put_dec
        mov al, 0Ah
        jmp putc
.failed:
        mov si, msg_disk_failed
        mov bl, ATTR_BAD
        jmp puts_attr

; INT 13h on the check sector with AX and ES:BX given; writes "status XXh" and returns
; the service's CF.
disk_call:
        mov cx, CHECK_CYL * 256 + CHECK_SECTOR
        mov dh, CHECK_HEAD
        mov dl, [boot_drive]
        int 13h
        pushf
        mov si, msg_status
        call puts
        mov al, ah
        call put_hex2
        mov si, msg_status_end
        call puts
        popf
        ret

cmd_reboot:
        mov si, msg_reboot
        call puts
        int 19h

; =======================================================================================
; Data
; =======================================================================================

title_text      db 'VUVuve machine monitor'
title_len       equ $ - title_text
clock_text      db '00:00:00'
prompt_text     db '> ', 0

msg_banner      db 'VUVuve machine monitor', 10, 0
msg_boot_drive  db 'Booted from drive ', 0
msg_banner_end  db 'h. Type help for the commands.', 10, 0
msg_memory      db 'Memory: ', 0
msg_conventional db ' KB conventional (INT 12h), ', 0
msg_extended    db ' KB extended (INT 15h)', 10, 0
msg_no_extended db 'no extended memory (INT 15h)', 10, 0
msg_equipment   db 'Equipment ', 0
msg_equipment_2 db 'h (INT 11h): ', 0
msg_drives      db ' diskette drives, ', 0
msg_drive       db ' diskette drive, ', 0
msg_serial      db ' COM, ', 0
msg_parallel    db ' LPT', 0
msg_fpu         db ', coprocessor', 0
video_names     dw video_ega, video_40, video_80, video_mono
video_ega       db 'EGA/VGA video, ', 0
video_40        db '40x25 colour, ', 0
video_80        db '80x25 colour, ', 0
video_mono      db '80x25 mono, ', 0

msg_help        db 'Commands:', 10
                db '  help      this list', 10
                db '  cls       clear the screen', 10
                db '  time      time of day and tick count', 10
                db '  date      the date', 10
                db '  keys      key word of each key, Esc ends', 10
                db '  colors    the 16 x 8 attribute chart', 10
                db '  chars     all 256 characters', 10
                db '  mode 40   40 columns; mode 80: 80', 10
                db '  disk      write, read back, compare', 10
                db '            the last sector', 10
                db '  mem       memory and equipment', 10
                db '  reboot    boot from the diskette again', 10, 0
msg_unknown     db 'Unknown command: ', 0
msg_unknown_hint db ' (type help)', 10, 0
msg_time        db 'Time ', 0
msg_ticks       db ', tick count ', 0
msg_ticks_end   db 'h', 10, 0
msg_date        db 'Date ', 0
msg_keys        db 'Press keys to see their key words; Esc ends.', 10, 0
msg_key_word    db '  key word ', 0
msg_key_scan    db 'h  scan ', 0
msg_key_char    db 'h  char ', 0
msg_key_quote   db "  '", 0
msg_colors      db 'Attributes: background 0-7 down, foreground 0-F across', 10, 0
msg_chars       db 'Characters 00h-FFh:', 10, 0
msg_mode        db 'Mode set: ', 0
msg_mode_end    db ' columns', 10, 0
msg_mode_usage  db 'Usage: mode 40 | mode 80', 10, 0
msg_disk        db 'Disk check: cylinder 79, head 1, sector 18', 10, 0
msg_disk_write  db '  write ', 0
msg_disk_read   db '  read back ', 0
msg_status      db 'status ', 0
msg_status_end  db 'h', 10, 0
msg_disk_ok     db '  512 bytes match. Disk check passed.', 10, 0
msg_disk_mismatch db '  MISMATCH at byte ', 0
msg_disk_failed db '  Disk check FAILED.', 10, 0
msg_reboot      db 'Rebooting...', 10, 0
disk_stamp      db 'VUVuve disk check '
disk_stamp_len  equ $ - disk_stamp

name_help       db 'help', 0
name_cls        db 'cls', 0
name_time       db 'time', 0
name_date       db 'date', 0
name_keys       db 'keys', 0
name_colors     db 'colors', 0
name_chars      db 'chars', 0
name_mode       db 'mode', 0
name_disk       db 'disk', 0
name_mem        db 'mem', 0
name_reboot     db 'reboot', 0

boot_drive      db 0
cols            db 80
cur_row         db 0
cur_col         db 0
attr            db ATTR_TEXT
last_tick       dw 0FFFFh
line_buf        times LINE_MAX + 1 db 0

%if ($ - $$) > WRITE_BUF
  %error "the monitor overlaps its sector buffers"
%endif
        times MON_SECTORS * 512 - ($ - $$) db 0

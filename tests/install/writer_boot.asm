; Boot sector for the --write kill test: writes sectors 108 to 179 (four tracks) over and
; over, six sectors per INT 13h call, each round numbered. Every sector holds "VW", its own
; sector number, the round as a 32-bit number, then bytes (sector + round + i) mod 256 for
; i = 8 to 511, so a sector that is only partly written can be told from a whole one.
bits 16
cpu 8086
org 0x7C00

FIRST_SECTOR equ 108
CHUNKS equ 12                ; of six sectors: 72 sectors
BUFFER equ 0x8000

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7000
  sti
  mov si, banner
  call puts

round_loop:
  add word [round], 1
  adc word [round + 2], 0
  mov word [lba], FIRST_SECTOR
  mov cx, CHUNKS
.chunk:
  push cx
  call fill_chunk
  ; CHS of the chunk's first sector: 18 sectors a track, 2 heads.
  mov ax, [lba]
  mov bl, 18
  div bl                     ; AL = track (lba / 18), AH = lba mod 18
  mov cl, ah
  inc cl                     ; sector, from 1
  mov dh, al
  and dh, 1                  ; head = track mod 2
  shr al, 1
  mov ch, al                 ; cylinder = track / 2
  mov dl, 0
  mov bx, BUFFER
  mov ax, 0x0306             ; write six sectors
  int 0x13
  jc failed
  add word [lba], 6
  pop cx
  loop .chunk
  call show_round
  jmp round_loop

; Puts "DONE " and the round just written, in hex, at the start of row 2, straight into
; video memory: the screen of a run that stopped tells which round was whole by then.
show_round:
  push es
  mov ax, 0xB800
  mov es, ax
  mov di, 2 * 160
  mov si, done_text
  mov ah, 0x07
.text:
  lodsb
  test al, al
  jz .number
  stosw
  jmp .text
.number:
  mov dx, [round + 2]
  call .hex16
  mov dx, [round]
  call .hex16
  pop es
  ret
.hex16:
  mov bx, 4
.digit:
  mov cl, 4
  rol dx, cl
  mov al, dl
  and al, 0x0F
  add al, '0'
  cmp al, '9'
  jbe .put
  add al, 'A' - '9' - 1
.put:
  mov ah, 0x07
  stosw
  dec bx
  jnz .digit
  ret

; Fills six sectors at BUFFER for the sectors from [lba] on.
fill_chunk:
  mov di, BUFFER
  mov dx, [lba]
  mov bp, 6
.sector:
  mov ax, 'VW'
  stosw
  mov ax, dx
  stosw
  mov ax, [round]
  stosw
  mov ax, [round + 2]
  stosw
  mov al, dl
  add al, [round]
  add al, 8                  ; byte i = sector + round + i
  mov cx, 504
.byte:
  stosb
  inc al
  loop .byte
  inc dx
  dec bp
  jnz .sector
  ret

failed:
  mov si, failed_text
  call puts
.stop:
  jmp .stop

puts:
  lodsb
  test al, al
  jz .done
  mov ah, 0x0E
  xor bx, bx                 ; page 0
  int 0x10
  jmp puts
.done:
  ret

banner db "WRITER RUNNING", 13, 10, 0
failed_text db "WRITE FAILED", 0
done_text db "DONE ", 0
round dd 0
lba dw 0

times 510 - ($ - $$) db 0
dw 0xAA55

; Boot sector for the graphics end-to-end test: animates in mode 13h, one step per vertical
; retrace seen on port 3DAh (wait while bit 3 is set, then until it is set), for 70 frames:
; a column of colour 32 + frame moves right, 4 pixels a frame. Then back to text mode 3, it
; prints "FRAMES 70 TICKS n DONE", n being the BIOS clock ticks (0040:006C) the 70 frames
; took: about 18 at 70 frames a second.
bits 16
org 0x7C00

FRAMES equ 70

start:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7000
  sti                         ; the BIOS counts the ticks on the timer interrupt
  mov ax, 0x0013
  int 0x10
  mov ax, 0xA000
  mov es, ax
  mov si, [0x46C]             ; ticks at the start
  xor bp, bp                  ; frame
.frame:
  mov dx, 0x3DA
.in_retrace:                  ; let a retrace under way end
  in al, dx
  test al, 8
  jnz .in_retrace
.wait:                        ; then wait for the next one
  in al, dx
  test al, 8
  jz .wait
  mov di, bp                  ; column 4 * frame, all 200 lines
  shl di, 1
  shl di, 1
  mov ax, bp
  add al, 32
  mov cx, 200
.line:
  mov [es:di], al
  add di, 320
  loop .line
  inc bp
  cmp bp, FRAMES
  jb .frame

  mov ax, [0x46C]
  sub ax, si
  push ax
  mov ax, 0x0003
  int 0x10
  mov si, frames_text
  call puts
  pop ax
  call putnumber
  mov si, done_text
  call puts
hang:
  jmp hang

; Prints the zero-ended text at DS:SI.
puts:
  lodsb
  or al, al
  jz .end
  mov ah, 0x0E
  xor bh, bh
  mov bl, 0x07
  int 0x10
  jmp puts
.end:
  ret

; Prints AX in decimal.
putnumber:
  xor cx, cx
  mov bx, 10
.divide:
  xor dx, dx
  div bx
  push dx
  inc cx
  or ax, ax
  jnz .divide
.digit:
  pop ax
  add al, '0'
  mov ah, 0x0E
  push bx
  xor bh, bh
  mov bl, 0x07
  int 0x10
  pop bx
  loop .digit
  ret

frames_text db "FRAMES 70 TICKS ", 0
done_text db " DONE", 0

  times 510 - ($ - $$) db 0
  dw 0xAA55

; Boot sector for the graphics end-to-end test: draws the test picture of one mode, chosen
; with -DPICTURE=4, 5, 6 or 13h, then spins. tests/graphics/VMGraphicsCheck.cpp computes the
; same picture and compares it with the headless screenshot.
;   04h, 05h  INT 10h 0Bh: background blue, palette 0. Every pixel through INT 10h 0Ch:
;             (x / 40 + y / 50) mod 4; then the square x, y = 100..149 XORed with 3 (AL bit 7).
;   06h       INT 10h 0Bh: foreground yellow. Bytes straight into the interleaved memory:
;             line y, byte i is FFh when i + y / 4 is odd, else 00h.
;   13h       Bytes straight into A000h: x / 20 + 16 * (y / 25); DAC entry 255 set to
;             (3Fh, 20h, 00h) through ports 3C8h/3C9h; read back through 3C7h/3C9h, and when
;             it reads back right, a border of colour 255 around the screen.
;   all       "Hi" at glyph cell (1, 1) through INT 10h 0Eh, BL = 03h (0Fh in 13h).
bits 16
org 0x7C00

start:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7000
  mov ax, PICTURE             ; set the mode
  int 0x10

%if PICTURE == 4 || PICTURE == 5
  mov ax, 0x0B00              ; background blue, dim
  mov bx, 0x0001
  int 0x10
  mov ax, 0x0B00              ; palette 0: green, red, brown
  mov bx, 0x0100
  int 0x10
  xor dx, dx                  ; y
.row:
  xor cx, cx                  ; x
.pixel:
  mov ax, cx
  mov bl, 40
  div bl
  mov bh, al                  ; x / 40
  mov ax, dx
  mov bl, 50
  div bl
  add al, bh
  and al, 3
  mov ah, 0x0C
  xor bh, bh
  int 0x10
  inc cx
  cmp cx, 320
  jb .pixel
  inc dx
  cmp dx, 200
  jb .row
  mov dx, 100                 ; the XOR square
.xrow:
  mov cx, 100
.xpixel:
  mov ax, 0x0C83
  xor bh, bh
  int 0x10
  inc cx
  cmp cx, 150
  jb .xpixel
  inc dx
  cmp dx, 150
  jb .xrow
  mov bl, 0x03

%elif PICTURE == 6
  mov ax, 0x0B00              ; foreground yellow
  mov bx, 0x000E
  int 0x10
  mov ax, 0xB800
  mov es, ax
  xor dx, dx                  ; y
.row:
  mov ax, dx                  ; di = (y and 1) * 2000h + (y / 2) * 80
  shr ax, 1
  mov bl, 80
  mul bl
  mov di, ax
  test dl, 1
  jz .even
  add di, 0x2000
.even:
  mov bx, dx
  shr bx, 1
  shr bx, 1                   ; y / 4
  xor cx, cx                  ; i
.byte:
  mov ax, cx
  add ax, bx
  and al, 1
  neg al                      ; 1 -> FFh, 0 -> 00h
  stosb
  inc cx
  cmp cx, 80
  jb .byte
  inc dx
  cmp dx, 200
  jb .row
  mov bl, 0x03

%elif PICTURE == 0x13
  mov ax, 0xA000
  mov es, ax
  xor di, di
  xor dx, dx                  ; y
.row:
  mov ax, dx
  mov bl, 25
  div bl
  mov cl, 4
  shl al, cl
  mov bh, al                  ; 16 * (y / 25)
  xor cx, cx                  ; x
.pixel:
  mov ax, cx
  mov bl, 20
  div bl
  add al, bh
  stosb
  inc cx
  cmp cx, 320
  jb .pixel
  inc dx
  cmp dx, 200
  jb .row
  mov dx, 0x3C8               ; DAC entry 255 := 3Fh, 20h, 00h
  mov al, 255
  out dx, al
  inc dx
  mov al, 0x3F
  out dx, al
  mov al, 0x20
  out dx, al
  xor al, al
  out dx, al
  mov dx, 0x3C7               ; and read it back
  mov al, 255
  out dx, al
  mov dx, 0x3C9
  in al, dx
  cmp al, 0x3F
  jne .text
  in al, dx
  cmp al, 0x20
  jne .text
  in al, dx
  cmp al, 0
  jne .text
  mov al, 255                 ; the border
  xor di, di
  mov cx, 320
  rep stosb
  mov di, 199 * 320
  mov cx, 320
  rep stosb
  xor di, di
  mov cx, 200
.side:
  mov [es:di], al
  mov [es:di + 319], al
  add di, 320
  loop .side
.text:
  mov bl, 0x0F
%else
%error PICTURE must be 4, 5, 6 or 13h
%endif

  push bx                     ; "Hi" at cell (1, 1)
  mov ah, 0x02
  xor bh, bh
  mov dx, 0x0101
  int 0x10
  pop bx
  xor bh, bh
  mov ax, 0x0E48
  int 0x10
  mov ax, 0x0E69
  int 0x10
hang:
  jmp hang

  times 510 - ($ - $$) db 0
  dw 0xAA55

; Boot sector (and the two sectors it loads): draws the planar test picture of one 16-colour
; mode (-DMODE=0Dh, 0Eh, 10h or 12h) through the card's registers, as EGA programs do, then
; "Hi", and spins; in the 2-colour and monochrome modes (-DMODE=11h, 0Fh) only "Hi" (I).
; planar_check.py computes the picture from this definition and compares the screenshot.
; W x H pixels, B = W / 8 bytes a line, c(i) = i * 16 / B for byte column i:
;   A  every line: byte column i in colour c(i)             write mode 2, bit mask FFh
;   B  x in [W/8, W/4), y in [H/8, H/4): colour 14          set/reset 0Eh, enable 0Fh
;   C  x in [W/2, 5W/8), same lines: c | 1, then bit 2 set in the left four pixels of each
;      byte and clear in the right four                     map mask 1, then 4 with F0h
;   D  x in [3W/4, 7W/8), same lines: c XOR 15              function XOR, write mode 2
;   E  y in [H/2, 3H/4), x = y - H/2 + W/4: colour 15       write mode 2, bit mask per pixel
;   F  x in [W/8, W/4), y in [H/2, 5H/8): B's bytes         write mode 1, rep movsb
;   G  read mode 1 compares 14 in B (FFh) and byte column 0 (00h): when both read so, the
;      8 x 4 pixels at x = W - 8, y = H - 8 in colour 10    INT 10h 0Ch
;   H  pixel (1, H - 2) colour 12 (INT 10h 0Ch); read back by 0Dh, then (2, H - 2) colour 13
;   I  "Hi" at text cell (1, 1) in colour 15 through INT 10h 0Eh (the glyph's clear pixels 0)
;   J  DAC entry of palette register 14 (1007h) set to (0, 3Fh, 3Fh): 14 shows cyan
;   K  CRTC start address B * glyph height: the picture is shifted up by one text row
; I comes last, so that a script that waits for "Hi" finds the picture whole.
bits 16
org 0x7C00

%if MODE == 0x0D
  %define W 320
  %define H 200
  %define GH 8
%elif MODE == 0x0E
  %define W 640
  %define H 200
  %define GH 8
%elif MODE == 0x10 || MODE == 0x0F
  %define W 640
  %define H 350
  %define GH 14
%else
  %define W 640
  %define H 480
  %define GH 16
%endif
%define B (W / 8)

%macro gc 2                   ; graphics controller register %1 = %2
  mov dx, 0x3CE
  mov ax, (%2 << 8) | %1
  out dx, ax
%endmacro
%macro seq 2                  ; sequencer register %1 = %2
  mov dx, 0x3C4
  mov ax, (%2 << 8) | %1
  out dx, ax
%endmacro
; DI = offset of byte column %1, line %2
%macro cell 2
  mov di, (%2) * B + (%1)
%endmacro

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7000
  cld
  mov ax, 0x0202              ; the rest of the program: sectors 2 and 3
  mov bx, 0x7E00
  mov cx, 0x0002
  xor dx, dx
  int 0x13
  jmp main

  times 510 - ($ - $$) db 0
  dw 0xAA55

main:
  mov ax, MODE
  int 0x10
  mov ax, 0xA000
  mov es, ax

%if MODE != 0x0F && MODE != 0x11
  ; ---- A: the bars, write mode 2 ----
  gc 5, 0x02
  xor di, di
  mov bp, H
.line:
  xor cx, cx                  ; byte column
.column:
  mov ax, cx
  shl ax, 1
  shl ax, 1
  shl ax, 1
  shl ax, 1
  mov bl, B
  div bl                      ; c(i) = i * 16 / B
  stosb
  inc cx
  cmp cx, B
  jb .column
  dec bp
  jnz .line

  ; ---- B: set/reset 14, write mode 0 ----
  gc 5, 0x00
  gc 1, 0x0F
  gc 0, 0x0E
  mov bp, H / 8
  cell B / 8, H / 8
.b_line:
  push di
  mov cx, B / 8
  xor al, al
  rep stosb                   ; the value does not matter: every plane takes set/reset
  pop di
  add di, B
  inc bp
  cmp bp, H / 4
  jb .b_line
  gc 1, 0x00

  ; ---- C: plane 0 set, then plane 2 for the left four pixels ----
  seq 2, 0x01
  mov bp, H / 8
  cell B / 2, H / 8
.c_line:
  push di
  mov cx, B / 8
  mov al, 0xFF
  rep stosb
  pop di
  add di, B
  inc bp
  cmp bp, H / 4
  jb .c_line
  seq 2, 0x04
  mov bp, H / 8
  cell B / 2, H / 8
.c_line2:
  push di
  mov cx, B / 8
  mov al, 0xF0
  rep stosb
  pop di
  add di, B
  inc bp
  cmp bp, H / 4
  jb .c_line2
  seq 2, 0x0F

  ; ---- D: XOR 15, write mode 2 after loading the latches ----
  gc 3, 0x18
  gc 5, 0x02
  mov bp, H / 8
  cell 3 * B / 4, H / 8
.d_line:
  push di
  mov cx, B / 8
.d_byte:
  mov al, [es:di]             ; the latches
  mov al, 0x0F
  stosb
  loop .d_byte
  pop di
  add di, B
  inc bp
  cmp bp, H / 4
  jb .d_line
  gc 3, 0x00

  ; ---- E: the diagonal, one pixel a byte through the bit mask ----
  mov bp, H / 2               ; y
.e_pixel:
  mov bx, bp
  sub bx, H / 2 - W / 4       ; x
  mov cl, bl
  and cl, 7
  mov ah, 0x80
  shr ah, cl
  mov al, 8
  mov dx, 0x3CE
  out dx, ax                  ; bit mask
  mov ax, bp
  mov dx, B
  mul dx
  mov di, ax
  shr bx, 1
  shr bx, 1
  shr bx, 1
  add di, bx
  mov al, [es:di]             ; the latches
  mov byte [es:di], 15
  inc bp
  cmp bp, 3 * H / 4
  jb .e_pixel
  gc 8, 0xFF
  gc 5, 0x00

  ; ---- F: B's bytes copied through the latches, write mode 1 ----
  gc 5, 0x01
  push ds
  push es
  pop ds
  mov bp, H / 2
  cell B / 8, H / 8
  mov si, di
  cell B / 8, H / 2
.f_line:
  push si
  push di
  mov cx, B / 8
  rep movsb
  pop di
  pop si
  add si, B
  add di, B
  inc bp
  cmp bp, 5 * H / 8
  jb .f_line
  pop ds
  gc 5, 0x00

  ; ---- G: read mode 1 ----
  gc 5, 0x08
  gc 2, 0x0E
  gc 7, 0x0F
  cell B / 8, H / 8
  mov al, [es:di]
  cmp al, 0xFF
  jne .g_done
  cell 0, 0
  mov al, [es:di]
  test al, al
  jnz .g_done
  gc 5, 0x00
  mov dx, H - 8
.g_line:
  mov cx, W - 8
.g_pixel:
  mov ax, 0x0C0A
  xor bh, bh
  int 0x10
  inc cx
  cmp cx, W
  jb .g_pixel
  inc dx
  cmp dx, H - 4
  jb .g_line
.g_done:
  gc 5, 0x00

  ; ---- H: BIOS pixels ----
  mov ax, 0x0C0C
  xor bh, bh
  mov cx, 1
  mov dx, H - 2
  int 0x10
  mov ah, 0x0D
  int 0x10
  cmp al, 0x0C
  jne .h_done
  mov ax, 0x0C0D
  mov cx, 2
  int 0x10
.h_done:
%endif

%if MODE != 0x0F && MODE != 0x11
  ; ---- J: palette register 14's DAC entry to cyan ----
  mov ax, 0x1007
  mov bl, 14
  int 0x10
  mov bl, bh
  xor bh, bh
  mov ax, 0x1010
  xor dh, dh
  mov cx, 0x3F3F
  int 0x10

  ; ---- K: the picture one text row up, by the start address ----
  mov dx, 0x3D4
  mov ax, ((B * GH) & 0xFF00) | 0x0C
  out dx, ax
  mov ax, (((B * GH) & 0xFF) << 8) | 0x0D
  out dx, ax
%endif

  ; ---- I: the text ----
  mov ah, 0x02
  xor bh, bh
  mov dx, 0x0101
  int 0x10
  mov ax, 0x0E48
  mov bx, 0x000F
  int 0x10
  mov ax, 0x0E69
  int 0x10

.spin:
  sti
  hlt
  jmp .spin

  times 1536 - ($ - $$) db 0

; Boot sector for the --write persistence test: counts its own boots in sector 2 of the
; diskette (read, add one, write back) and shows "BOOT nnnn SAVED" with the new count.
bits 16
org 0x7C00

COUNTER equ 0x8000

start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7000
  sti
  mov ax, 0x0201             ; read cylinder 0, head 0, sector 2
  call transfer
  cmp word [COUNTER], 'CN'
  je .counted
  mov word [COUNTER], 'CN'   ; a fresh diskette: no boots counted yet
  mov word [COUNTER + 2], 0
.counted:
  inc word [COUNTER + 2]
  mov ax, 0x0301             ; write it back
  call transfer
  mov si, boot_text
  call puts
  mov ax, [COUNTER + 2]
  mov cx, 1000
.digit:
  xor dx, dx
  div cx                     ; AX = digit, DX = rest
  push dx
  add al, '0'
  mov ah, 0x0E
  xor bx, bx                 ; page 0
  int 0x10
  mov ax, cx
  xor dx, dx
  mov cx, 10
  div cx
  mov cx, ax                 ; the next power of ten
  pop ax
  test cx, cx
  jnz .digit
  mov si, saved_text
  call puts
.idle:
  jmp .idle

; INT 13h with AX as given on sector 2 of drive 0, into or from COUNTER.
transfer:
  mov cx, 0x0002
  xor dx, dx
  mov bx, COUNTER
  int 0x13
  jc .failed
  ret
.failed:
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

boot_text db "BOOT ", 0
saved_text db " SAVED", 0
failed_text db "DISK FAILED", 0

times 510 - ($ - $$) db 0
dw 0xAA55

; A boot sector that switches stacks in a loop, with interrupts off and with them on, while
; keys are typed into it, and checks its own stacks: an interrupt taken with IF = 0, or
; between MOV SS and MOV SP, would push its frame where the guest keeps guard words. It
; reads every key with INT 16h, counts the keyboard interrupts through its own vector 9
; handler (which also checks that IF was set where it interrupted), and reports:
;   "STACKS OK keys=NNNNN int9=NNNNN END"  or  "STACK CORRUPT <where> END"
; (the END tells a reader of the screen that the report is whole).
        org 7C00h
        bits 16
        cpu 8086

KEYS_WANTED equ 500
GUARD       equ 0A55Ah
ALT1_SEG    equ 2000h           ; the stack used with interrupts off
ALT2_SEG    equ 3000h           ; the stack switched to with interrupts on
MAIN_SP     equ 7C00h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, MAIN_SP
        ; Hook vector 9, keeping the old one to chain to.
        mov ax, [9*4]
        mov [old9], ax
        mov ax, [9*4+2]
        mov [old9+2], ax
        mov word [9*4], int9
        mov word [9*4+2], 0
        sti
        mov si, banner
        call print

main:
        ; ---- phase 1: a stack of its own with interrupts off ----
        cli
        mov ax, ALT1_SEG
        mov es, ax
        mov di, 00F0h           ; guard words 2000:00F0..00FF, just below SP
        mov ax, GUARD
        mov cx, 8
        cld
        rep stosw
        mov ss, [alt1_seg]
        mov sp, 0100h
        mov cx, 40              ; some work on the other stack, pushing nothing
.spin:  loop .spin
        xor ax, ax
        mov ss, ax
        mov sp, MAIN_SP
        sti
        mov di, 00F0h
        mov si, where_cli
        call check_guard

        ; ---- phase 2: switch stacks with interrupts on ----
        ; An interrupt between MOV SS and MOV SP would push at ALT2_SEG:MAIN_SP-6;
        ; on the way back, at 0000:0100h-6.
        mov ax, ALT2_SEG
        mov es, ax
        mov di, MAIN_SP - 10h
        mov ax, GUARD
        mov cx, 8
        rep stosw
        xor ax, ax
        mov es, ax
        mov di, 00F0h
        mov ax, GUARD
        mov cx, 8
        rep stosw
        mov ax, ALT2_SEG
        mov ss, ax
        mov sp, 0100h
        mov cx, 20
.work:  loop .work
        xor ax, ax
        mov ss, ax
        mov sp, MAIN_SP
        mov ax, ALT2_SEG
        mov es, ax
        mov di, MAIN_SP - 10h
        mov si, where_sti
        call check_guard
        xor ax, ax
        mov es, ax
        mov di, 00F0h
        call check_guard

        ; ---- the typed keys ----
        cmp byte [bad_if], 0
        jne if_clear
        ; The ring is polled in memory, not with AH=01h, which idles when it is empty:
        ; the loop must keep running so that keys arrive anywhere in it.
.key:   mov ax, [041Ah]
        cmp ax, [041Ch]
        je .nokey
        mov ah, 00h
        int 16h
        inc word [keys]
        jmp .key
.nokey: cmp word [keys], KEYS_WANTED
        jae .done
        jmp main
.done:

        mov si, ok_text
        call print
        mov ax, [keys]
        call print_dec
        mov si, int9_text
        call print
        mov ax, [int9s]
        call print_dec
        jmp finish

if_clear:
        mov si, where_if
        jmp corrupt

; ES:DI: eight guard words; SI: where, for the report.
check_guard:
        mov cx, 8
.next:  cmp word [es:di], GUARD
        jne corrupt
        add di, 2
        loop .next
        ret

corrupt:
        push si
        mov si, corrupt_text
        call print
        pop si
        call print
finish: mov si, end_text
        call print
halt:   hlt
        jmp halt

; Vector 9: count, check the interrupted IF, chain to the firmware's handler.
int9:   push bp
        mov bp, sp
        test byte [ss:bp+7], 02h   ; IF in the FLAGS word of the frame
        jnz .ifset
        mov byte [cs:bad_if], 1
.ifset: inc word [cs:int9s]
        pop bp
        jmp far [cs:old9]

; DS:SI: a zero-ended text, by teletype.
print:  lodsb
        or al, al
        jz .done
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp print
.done:  ret

; AX as five decimal digits.
print_dec:
        mov cx, 5
        mov bx, 10
.div:   xor dx, dx
        div bx
        push dx
        loop .div
        mov cx, 5
.out:   pop ax
        add al, '0'
        mov ah, 0Eh
        push cx
        mov bx, 0007h
        int 10h
        pop cx
        loop .out
        ret

alt1_seg:     dw ALT1_SEG
old9:         dd 0
keys:         dw 0
int9s:        dw 0
bad_if:       db 0
banner:       db "stack switch test", 13, 10, 0
ok_text:      db "STACKS OK keys=", 0
int9_text:    db " int9=", 0
corrupt_text: db "STACK CORRUPT ", 0
where_cli:    db "under CLI", 0
where_sti:    db "between MOV SS and MOV SP", 0
where_if:     db "INT 9 with IF clear", 0
end_text:     db " END", 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

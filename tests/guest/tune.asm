; tune.asm: a boot sector that plays the PC speaker as programs of the PC/XT do it, for the
; --wav recording to be checked against:
;   1. a 1000 Hz tone from counter 2 (mode 3, count 1193) for 9 BIOS ticks (about 0.49 s),
;   2. a tune of four notes, 4 ticks each (about 0.22 s): 262, 330, 392 and 523 Hz,
;      reprogramming counter 2 while the speaker stays on, as a music loop does,
;   3. 4 ticks of silence (port 61h bits 0 and 1 clear),
;   4. 1-bit sound: port 61h bit 1 toggled by the program itself, counter 2's gate off, at
;      each tick of a 2000 Hz counter 0 (a 1000 Hz square wave) for 9 BIOS ticks' time,
; then "TUNE DONE", and HLT with the tick going on. Each step waits on the BIOS tick count
; (0040:006C) with HLT, so the lengths are in ticks of 65536 / 1193182 s.
;
; Build: nasm -f bin tune.asm -o tune.bin

        cpu 8086
        bits 16
        org 7C00h

TICKS   equ 046Ch

start:
        cli
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld

        mov bx, 1193                    ; 1. the tone
        call tone_on
        mov cx, 9
        call wait_ticks

        mov si, notes                   ; 2. the tune: a new count while the speaker plays
.note:  lodsw
        or ax, ax
        jz .rest
        mov bx, ax
        call set_count
        mov cx, 4
        call wait_ticks
        jmp .note

.rest:  in al, 61h                      ; 3. silence
        and al, 0FCh
        out 61h, al
        mov cx, 4
        call wait_ticks

        ; 4. 1-bit sound: counter 0 at 2000 Hz (count 597) drives IRQ0; our own INT 8
        ; handler flips port 61h bit 1 on each interrupt and chains to the BIOS's every
        ; 33rd one, so that the BIOS tick still counts about 18.2 a second... kept simple
        ; here: the BIOS handler is not chained, and the length is counted in our ticks.
        cli
        mov ax, [8 * 4]
        mov [old8], ax
        mov ax, [8 * 4 + 2]
        mov [old8 + 2], ax
        mov word [8 * 4], int8
        mov word [8 * 4 + 2], 0
        mov al, 36h                     ; counter 0, low then high, mode 3
        out 43h, al
        mov ax, 597
        out 40h, al
        mov al, ah
        out 40h, al
        sti
.flip:  hlt
        cmp word [flips], 2 * 1000 / 2  ; 0.5 s: 1000 interrupts, 500 periods
        jb .flip
        cli
        mov al, 36h                     ; counter 0 back to 18.2 Hz, the BIOS's handler back
        out 43h, al
        xor al, al
        out 40h, al
        out 40h, al
        mov ax, [old8]
        mov [8 * 4], ax
        mov ax, [old8 + 2]
        mov [8 * 4 + 2], ax
        in al, 61h
        and al, 0FCh
        out 61h, al
        sti

        mov si, msg_done
        call print
.halt:  hlt
        jmp .halt

; Counter 2 in mode 3 with count BX, then the speaker on (gate and data).
tone_on:
        mov al, 0B6h                    ; counter 2, low then high, mode 3
        out 43h, al
        call set_count
        in al, 61h
        or al, 03h
        out 61h, al
        ret

; Counter 2's count BX, low then high byte.
set_count:
        mov ax, bx
        out 42h, al
        mov al, ah
        out 42h, al
        ret

; Waits for CX changes of the BIOS tick count.
wait_ticks:
        mov dx, [TICKS]
.wait:  hlt
        cmp dx, [TICKS]
        je .wait
        loop wait_ticks
        ret

; Flips the speaker's data bit (gate off), counts, ends the interrupt.
int8:
        push ax
        in al, 61h
        and al, 0FEh
        xor al, 02h
        out 61h, al
        inc word [cs:flips]
        mov al, 20h
        out 20h, al
        pop ax
        iret

print:
        lodsb
        or al, al
        jz .done
        mov ah, 0Eh
        xor bx, bx
        int 10h
        jmp print
.done:  ret

notes:  dw 4554, 3615, 3044, 2281, 0    ; 262, 330, 392, 523 Hz (1193182 / count)
msg_done: db "TUNE DONE", 0
flips:  dw 0
old8:   dd 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

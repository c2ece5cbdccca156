; game186.asm: a boot sector that uses the 80186's instructions the way a game of the PC/XT
; era does, and says on screen whether each did what it should:
;   PAL   REP OUTSB loads four DAC colours through 3C8h/3C9h, REP INSB reads them back (3C7h)
;   ROW   IMUL by an immediate turns a row into a video offset, shifts by an immediate pack
;         and unpack a colour byte
;   CALL  arguments pushed as immediates, a nested procedure with ENTER n,2 / LEAVE that
;         reads its parent's frame, PUSHA/POPA around it
;   BND   BOUND lets an index through, and its interrupt 5 catches one out of range
; It ends with "ALL 186 OK" (or "186 FAILED") and "186 DONE". On the 8086 it stops at its
; first 80186 instruction.

        cpu 186
        bits 16
        org 7C00h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        mov word [5 * 4], bound_fault   ; interrupt 5: BOUND out of range
        mov word [5 * 4 + 2], 0
        mov si, title
        call puts

; ---- PAL: the DAC through string port instructions ------------------------------------
        mov dx, 3C8h
        mov al, 10h                     ; colours 10h..13h
        out dx, al
        inc dx                          ; 3C9h
        mov si, palette
        mov cx, 12
        cld
        rep outsb
        mov dx, 3C7h
        mov al, 10h
        out dx, al
        mov dx, 3C9h
        mov di, readback
        mov cx, 12
        rep insb
        mov si, palette
        mov di, readback
        mov cx, 12
        repe cmpsb
        mov si, pal_text
        call check

; ---- ROW: offsets and packed colours ---------------------------------------------------
        mov ax, 7                       ; row 7, column 5: (7 * 160) + 5 * 2 = 1130
        imul di, ax, 160
        mov bx, 5
        shl bx, 1
        add di, bx
        imul cx, di, -1                 ; sign-extended byte form
        add cx, 1130
        mov al, 0Ah                     ; foreground 0Ah, background 3: 3Ah
        mov ah, 3
        shl ah, 4
        or al, ah
        mov bl, al
        shr bl, 4                       ; the background back
        sar al, 9                       ; 9 & 31 = 9: all of a byte shifted out
        cmp di, 1130
        jne .bad
        or cx, cx
        jne .bad
        cmp bl, 3
        jne .bad
        cmp al, 0
        jne .bad
        clc
        jmp .done
.bad:
        stc
.done:
        mov si, row_text
        call check

; ---- CALL: immediate arguments, nested frames ------------------------------------------
        mov bp, 0AAAAh                  ; the caller's BP, which must come back
        mov dx, 1234h
        pusha
        push 30                         ; two arguments
        push 12
        call outer                      ; returns (30 + 12) * 2 + 1 in AX
        add sp, 4
        mov [result], ax
        popa
        cmp word [result], 85
        jne .callbad
        cmp bp, 0AAAAh
        jne .callbad
        cmp dx, 1234h
        jne .callbad
        clc
        jmp .calldone
.callbad:
        stc
.calldone:
        mov si, call_text
        call check

; ---- BND: an index checked against an array's limits -----------------------------------
        mov byte [faults], 0
        mov ax, 3
        bound ax, [limits]              ; 0..9: in range
        mov ax, 12
        bound ax, [limits]              ; out of range: interrupt 5, which moves AX to 9
        cmp byte [faults], 1
        jne .bndbad
        cmp ax, 9
        jne .bndbad
        clc
        jmp .bnddone
.bndbad:
        stc
.bnddone:
        mov si, bnd_text
        call check

        mov si, all_ok
        cmp byte [failed], 0
        je .report
        mov si, some_failed
.report:
        call puts
        mov si, done_text
        call puts
.halt:
        hlt
        jmp .halt

; outer(a, b): level-1 frame; calls inner, which reads outer's locals through the display
; ENTER n,2 builds.
outer:
        enter 2, 1
        mov ax, [bp + 4]                ; b (pushed last)
        add ax, [bp + 6]                ; a
        mov [bp - 4], ax                ; outer's local, below its display entry
        call inner
        leave
        ret

; inner: level 2, its display holds outer's frame pointer at [bp - 2] ... reads outer's
; local through it and returns local * 2 + 1.
inner:
        enter 0, 2
        mov bx, [bp - 2]                ; outer's frame, copied by ENTER
        mov ax, [ss:bx - 4]
        shl ax, 1
        inc ax
        leave
        ret

; BOUND's interrupt 5 returns to the BOUND: clamp the index so that it passes the second time.
bound_fault:
        inc byte [cs:faults]
        mov ax, 9
        iret

; Prints the text at SI, then " ok" or " BAD" by CF.
check:
        pushf
        call puts
        popf
        mov si, ok_text
        jnc .print
        mov byte [failed], 1
        mov si, bad_text
.print:
        jmp puts

puts:
        lodsb
        or al, al
        jz .end
        mov ah, 0Eh
        mov bx, 0007h                   ; page 0, light grey: this BIOS's teletype takes BL
        int 10h
        jmp puts
.end:
        ret

title           db "80186 GAME CHECKS", 13, 10, 0
pal_text        db "PAL", 0
row_text        db "ROW", 0
call_text       db "CALL", 0
bnd_text        db "BND", 0
ok_text         db " ok", 13, 10, 0
bad_text        db " BAD", 13, 10, 0
all_ok          db "ALL 186 OK", 13, 10, 0
some_failed     db "186 FAILED", 13, 10, 0
done_text       db "186 DONE", 0
palette         db 63, 0, 0,  0, 63, 0,  0, 0, 63,  21, 42, 63
limits          dw 0, 9
failed          db 0
faults          db 0
result          dw 0
readback        times 12 db 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

; keyboard.asm: a boot sector that uses the keyboard and the BIOS vectors the way resident
; programs and games do, and says on screen what it found ("<name> ok" or "<name> BAD").
; A script types the key each prompt names.
;   HOOKS  hooks INT 10h (PUSHF + CALL FAR to the old vector) and INT 16h (JMP FAR to it):
;          printing and reading a key ("a") go through both hooks and still work.
;   CHAIN  hooks INT 9, reads port 60h and chains: "b" gives its make and break codes
;          (30h, B0h) to the hook, and the BIOS still puts 3062h into the ring.
;   OWN    an INT 9 of its own that does not chain: "c" gives 2Eh and AEh, the ring stays
;          empty.
;   POLL   IRQ1 masked, port 64h polled: "d" gives 20h and A0h at port 60h.
;   SHIFT  Left Shift held down: the BIOS sets bit 1 of the shift byte 0417h.
;   BREAK  Ctrl+Break: the BIOS calls INT 1Bh and puts 0000h into the ring.
;   Then Ctrl+Alt+Del restarts the machine from this sector as a warm boot (0040:0072 is
;   1234h), which prints "WARM BOOT" and "KEYBOARD DONE".
;
; The boot sector loads the rest of the program from the next two sectors.
;
; Build: nasm -f bin keyboard.asm -o keyboard.bin

        cpu 8086
        bits 16
        org 7C00h

TICKS   equ 046Ch
SHIFTS  equ 0417h
RESET   equ 0472h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld
        mov ax, 0202h                   ; the rest of the program: sectors 2 and 3
        mov bx, 7E00h
        mov cx, 0002h
        xor dx, dx
        int 13h
        jmp main

        times 510 - ($ - $$) db 0
        dw 0AA55h

main:
        cmp word [RESET], 1234h
        jne .cold
        mov word [RESET], 0
        mov si, msg_warm
        call print
        mov si, msg_done
        call print
.halt:
        hlt
        jmp .halt
.cold:
        mov si, msg_title
        call print

; ---- HOOKS: INT 10h and INT 16h hooked and chained ------------------------------------
        mov bx, 10h*4
        mov di, old10
        mov ax, hook10
        call hook
        mov bx, 16h*4
        mov di, old16
        mov ax, hook16
        call hook
        mov si, msg_type_a
        call print                      ; through the INT 10h hook
        xor ah, ah
        int 16h                         ; through the INT 16h hook
        mov dx, ax
        mov bx, 10h*4
        mov si, old10
        call unhook
        mov bx, 16h*4
        mov si, old16
        call unhook
        mov si, msg_hooks
        cmp dx, 1E61h
        jne .hooks_bad
        cmp word [count10], 8
        jb .hooks_bad
        cmp word [count16], 1
.hooks_bad:
        call verdict

; ---- CHAIN: INT 9 hooked, chained to the BIOS -----------------------------------------
        call settle
        mov word [codes], 0
        mov bx, 09h*4
        mov di, old09
        mov ax, chain09
        call hook
        mov si, msg_type_b
        call print
        xor ah, ah
        int 16h
        mov dx, ax
        call wait_two_codes
        mov bx, 09h*4
        mov si, old09
        call unhook
        mov si, msg_chain
        cmp dx, 3062h
        jne .chain_bad
        mov dx, [code_buf]
        cmp dx, 0B030h
.chain_bad:
        call verdict

; ---- OWN: INT 9 of its own, not chained -----------------------------------------------
        call settle
        mov word [codes], 0
        mov bx, 09h*4
        mov di, old09
        mov ax, own09
        call hook
        mov si, msg_type_c
        call print
        call wait_two_codes
        mov bx, 09h*4
        mov si, old09
        call unhook
        mov ah, 01h                     ; the ring stays empty
        int 16h
        mov si, msg_own
        mov dx, [code_buf]
        jnz .own_bad
        cmp dx, 0AE2Eh
.own_bad:
        call verdict

; ---- POLL: IRQ1 masked, the controller polled -----------------------------------------
        call settle
        in al, 21h
        or al, 02h
        out 21h, al
        mov si, msg_type_d
        call print
        xor di, di
.poll:
        in al, 64h
        test al, 01h
        jz .poll
        in al, 60h
        mov [code_buf+di], al
        inc di
        cmp di, 2
        jb .poll
        in al, 21h
        and al, ~02h
        out 21h, al
        mov si, msg_poll
        mov dx, [code_buf]
        cmp dx, 0A020h
        call verdict

; ---- SHIFT: a held Shift in the shift byte --------------------------------------------
        mov si, msg_hold
        call print
.shift:
        hlt
        test byte [SHIFTS], 02h
        jz .shift
        mov si, msg_shift
        cmp al, al
        call verdict

; ---- BREAK: Ctrl+Break calls INT 1Bh --------------------------------------------------
        mov bx, 1Bh*4
        mov di, old1b
        mov ax, hook1b
        call hook
        mov si, msg_break_now
        call print
        xor ah, ah
        int 16h
        mov dx, ax
        mov bx, 1Bh*4
        mov si, old1b
        call unhook
        mov si, msg_break
        test dx, dx
        jnz .break_bad
        cmp word [count1b], 1
.break_bad:
        call verdict
        mov si, msg_reboot
        call print
.wait_reboot:
        hlt
        jmp .wait_reboot

; ---- handlers ---------------------------------------------------------------------------
hook10:
        inc word [cs:count10]
        pushf
        call far [cs:old10]
        iret

hook16:
        inc word [cs:count16]
        jmp far [cs:old16]

chain09:
        push ax
        in al, 60h
        call note_code
        pop ax
        jmp far [cs:old09]

own09:
        push ax
        in al, 60h
        call note_code
        mov al, 20h
        out 20h, al
        pop ax
        iret

hook1b:
        inc word [cs:count1b]
        iret

; Keeps the first two scan codes a handler read.
note_code:
        push bx
        mov bx, [cs:codes]
        cmp bx, 2
        jae .full
        mov [cs:code_buf+bx], al
        inc word [cs:codes]
.full:
        pop bx
        ret

; Lets the last key's release go by before the next check: three ticks.
settle:
        mov cx, [TICKS]
        add cx, 3
.wait:
        hlt
        cmp [TICKS], cx
        jne .wait
        ret

; Waits until a handler has seen two scan codes (or about two seconds).
wait_two_codes:
        mov cx, [TICKS]
        add cx, 36
.wait:
        cmp word [codes], 2
        jae .done
        cmp [TICKS], cx
        je .done
        hlt
        jmp .wait
.done:
        ret

; Vector at [BX] to AX in this segment; the old one kept at [DI].
hook:
        cli
        mov dx, [bx]
        mov [di], dx
        mov dx, [bx+2]
        mov [di+2], dx
        mov [bx], ax
        mov [bx+2], cs
        sti
        ret

; Vector at [BX] back to the one kept at [SI].
unhook:
        cli
        mov ax, [si]
        mov [bx], ax
        mov ax, [si+2]
        mov [bx+2], ax
        sti
        ret

; "ok" when ZF is set, else "BAD" and DX in hex, then a new line.
verdict:
        push si
        mov si, msg_ok
        jz .say
        pop si
        call print
        mov si, msg_bad
        call print
        mov cx, 4
.digit:
        rol dx, 1
        rol dx, 1
        rol dx, 1
        rol dx, 1
        mov al, dl
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 7
.out:
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        loop .digit
        mov si, msg_crlf
        jmp print
.say:
        pop ax
        push si
        mov si, ax
        call print
        pop si
        call print
        ret

print:
        lodsb
        test al, al
        jz .end
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp print
.end:
        ret

msg_title       db 'KEYBOARD', 13, 10, 0
msg_type_a      db 'TYPE A', 13, 10, 0
msg_type_b      db 'TYPE B', 13, 10, 0
msg_type_c      db 'TYPE C', 13, 10, 0
msg_type_d      db 'TYPE D', 13, 10, 0
msg_hold        db 'HOLD SHIFT', 13, 10, 0
msg_break_now   db 'PRESS CTRL+BREAK', 13, 10, 0
msg_reboot      db 'PRESS CTRL+ALT+DEL', 13, 10, 0
msg_hooks       db 'HOOKS ', 0
msg_chain       db 'CHAIN ', 0
msg_own         db 'OWN ', 0
msg_poll        db 'POLL ', 0
msg_shift       db 'SHIFT ', 0
msg_break       db 'BREAK ', 0
msg_ok          db 'ok', 13, 10, 0
msg_bad         db 'BAD ', 0
msg_crlf        db 13, 10, 0
msg_warm        db 'WARM BOOT', 13, 10, 0
msg_done        db 'KEYBOARD DONE', 13, 10, 0

        times 1536 - ($ - $$) db 0

; Data past the program, zero at power-on.
old10           equ 8400h
old16           equ 8404h
old09           equ 8408h
old1b           equ 840Ch
count10         equ 8410h
count16         equ 8412h
count1b         equ 8414h
codes           equ 8416h
code_buf        equ 8418h

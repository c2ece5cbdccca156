; bios_int.asm: the image loaded at linear 0 (1280 bytes): the interrupt vector table,
; every entry pointing into the handler block at F000:0000, and the BIOS data area at
; 0040:0000 as a PC BIOS leaves it after power-on, matching what the devices report.
;
; Build: nasm -f bin -O0 -w+all -Werror -I Firmware/ bios_int.asm

        cpu 8086
        bits 16
        org 0

%include "layout.inc"

; ---------------------------------------------------------------------------------------
; Interrupt vector table: 256 far pointers (offset, segment).
%assign vec 0
%rep 256
  %if vec == 08h
        dw E_INT08, BIOS_SEG            ; timer (IRQ0)
  %elif vec == 09h
        dw E_INT09, BIOS_SEG            ; keyboard (IRQ1)
  %elif vec == 10h
        dw E_INT10, BIOS_SEG            ; video
  %elif vec == 11h
        dw E_INT11, BIOS_SEG            ; equipment list
  %elif vec == 12h
        dw E_INT12, BIOS_SEG            ; memory size
  %elif vec == 13h
        dw E_INT13, BIOS_SEG            ; diskette
  %elif vec == 14h
        dw E_INT14, BIOS_SEG            ; serial
  %elif vec == 15h
        dw E_INT15, BIOS_SEG            ; system services
  %elif vec == 16h
        dw E_INT16, BIOS_SEG            ; keyboard
  %elif vec == 17h
        dw E_INT17, BIOS_SEG            ; printer
  %elif vec == 19h
        dw E_INT19, BIOS_SEG            ; bootstrap loader
  %elif vec == 1Ah
        dw E_INT1A, BIOS_SEG            ; time of day
  %elif vec == 1Eh
        dw E_DISKETTE, BIOS_SEG         ; diskette parameter table
  %elif vec == 41h
        dw E_FIXED_DISK, BIOS_SEG       ; fixed-disk parameter table of 80h
  %elif vec == 46h
        dw E_FIXED_DISK + 16, BIOS_SEG  ; fixed-disk parameter table of 81h
  %elif vec == 1Dh || vec == 1Fh || vec == 43h
        dw E_GLYPHS, BIOS_SEG           ; video/glyph tables: zeros
  %else
        dw E_IRET, BIOS_SEG
  %endif
  %assign vec vec + 1
%endrep

%if ($ - $$) != 400h
  %error "the vector table must be exactly 1024 bytes"
%endif

; ---------------------------------------------------------------------------------------
; BIOS data area, 0040:0000 to 0040:00FF. Offsets below are within segment 0040h.
%macro field 1
  %if ($ - $$) != 400h + (%1)
    %error "BIOS data area field out of place"
  %endif
%endmacro

        field 00h
        dw 0, 0, 0, 0                   ; serial port addresses: none
        dw 0, 0, 0                      ; parallel port addresses: none
        dw 0                            ; extended BIOS data area segment: none
        field 10h
        dw 0021h                        ; equipment word, as INT 11h reports it: one drive
                                        ; (the machine puts in the drives it has)
        db 0                            ; manufacturing test
        dw 027Fh                        ; 639 KB of conventional memory, as INT 12h
        dw 0                            ; adapter memory / error codes
        field 17h
        db 0                            ; shift flags
        db 0                            ; key flags
        db 0                            ; Alt + keypad entry
        dw 001Eh                        ; keyboard buffer head } the loader rewrites both
        dw 001Eh                        ; keyboard buffer tail } in its own form (041Eh)
        times 16 dw 0                   ; keyboard buffer, 16 key words
        field 3Eh
        db 0                            ; diskette recalibrate status
        db 0                            ; diskette motor status
        db 0                            ; motor off counter
        db 0                            ; last diskette status
        times 7 db 0                    ; diskette controller status bytes
        field 49h
        db 03h                          ; video mode: 80 x 25 colour text
        dw 80                           ; columns
        dw 4000                         ; page size in bytes (80 x 25 x 2)
        dw 0                            ; offset of the active page
        field 50h
        dw 0500h                        ; cursor of page 0: column 0, row 5
        times 7 dw 0                    ; cursors of pages 1 to 7
        field 60h
        dw 0607h                        ; cursor shape: scan lines 6 to 7
        db 0                            ; active page
        dw 03D4h                        ; CRT controller port (colour)
        db 29h                          ; mode select register: 80 x 25 text, video on, blink
        db 30h                          ; CGA palette register
        dd 0                            ; reset vector
        db 0                            ; last unexpected interrupt
        field 6Ch
        dd 0                            ; tick count (the clock sets it)
        db 0                            ; midnight flag
        db 0                            ; break flag (Ctrl+Break not pressed)
        dw 0                            ; reset flag: cold start
        db 0                            ; last fixed-disk status
        db 0                            ; fixed disks: none (the machine puts in its count)
        db 0                            ; fixed-disk control
        db 0                            ; fixed-disk port offset
        db 14h, 14h, 14h, 14h           ; parallel port time-outs
        db 01h, 01h, 01h, 01h           ; serial port time-outs
        field 80h
        dw 001Eh                        ; keyboard buffer start (offset in 0040h)
        dw 003Eh                        ; keyboard buffer end
        db 24                           ; text rows - 1
        dw 16                           ; character height in scan lines
        db 60h                          ; video control: colour, 256 KB video memory
        db 07h                          ; video switches, as INT 10h AH=12h BL=10h reports
        db 11h                          ; VGA mode-set options
        db 0Bh                          ; display combination code index
        field 8Bh
        db 0                            ; diskette data rate
        db 0, 0, 0                      ; fixed-disk status, error, interrupt
        db 0                            ; diskette controller information
        times 4 db 0                    ; diskette media state, drives 0 to 3
        times 2 db 0                    ; diskette current cylinder, drives 0 and 1
        field 96h
        db 10h                          ; keyboard mode: enhanced keyboard installed
        db 0                            ; keyboard LED flags
        times 100h - 98h db 0           ; timer wait, video save pointer, reserved

%if ($ - $$) != 500h
  %error "the image must be exactly 1280 bytes"
%endif

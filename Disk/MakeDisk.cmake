# Builds the bundled boot diskette: a 1.44 MB FAT12 image whose boot sector (BOOT) loads the
# monitor (MONITOR) from the reserved sectors behind it; the monitor is also a file on the
# disk. cmake -DBOOT=... -DMONITOR=... -DOUTPUT=... -DMFORMAT=... -DMCOPY=... -DDD=... -P
set(image_size 1474560)
file(SIZE "${MONITOR}" monitor_size)
math(EXPR monitor_sectors "${monitor_size} / 512")
math(EXPR reserved "${monitor_sectors} + 1")

set(work "${OUTPUT}.tmp")
file(REMOVE "${work}")
set(ENV{MTOOLS_SKIP_CHECK} 1)
# A fixed serial number and file time keep the image the same from build to build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 1765670400)
endif()
execute_process(COMMAND "${MFORMAT}" -i "${work}" -C -f 1440 -R ${reserved} -N 56555645
                        -v VUVUVE -B "${BOOT}" ::
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${DD}" if=${MONITOR} of=${work} bs=512 seek=1 conv=notrunc status=none
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MCOPY}" -i "${work}" "${MONITOR}" ::MONITOR.SYS
                COMMAND_ERROR_IS_FATAL ANY)

file(SIZE "${work}" actual)
if(NOT actual EQUAL image_size)
  file(REMOVE "${work}")
  message(FATAL_ERROR "${OUTPUT}: ${actual} bytes, expected ${image_size}")
endif()
file(RENAME "${work}" "${OUTPUT}")

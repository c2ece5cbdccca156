# Builds the test hard disk hard_disk.img: 32130 sectors (2 cylinders of 255 heads and 63
# sectors), one active FAT partition from sector 2048 to the end of cylinder 1 in the table
# sfdisk writes, the MBR's code before that table, and the partition formatted by mformat
# with BOOT as its boot sector, holding PROGRAM as HDPROG.BIN, HELLO.TXT and WRITE.TXT.
# cmake -DMBR=... -DBOOT=... -DPROGRAM=... -DOUTPUT=... -DSFDISK=... -DMFORMAT=... -DMCOPY=...
#       -DDD=... -P make_hard_disk.cmake
set(sectors 32130)
set(first 2048)
math(EXPR partition_sectors "${sectors} - ${first}")
math(EXPR offset "${first} * 512")

set(work "${OUTPUT}.tmp")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(REMOVE "${work}")
set(ENV{MTOOLS_SKIP_CHECK} 1)
# A fixed serial number and file time keep the image the same from build to build (the MBR's
# code covers the disk identifier that sfdisk makes up).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 1765670400)
endif()
execute_process(COMMAND "${DD}" if=/dev/zero of=${work} bs=512 count=0 seek=${sectors} status=none
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${dir}/hard_disk.sfdisk"
     "label: dos\nstart=${first}, size=${partition_sectors}, type=06, bootable\n")
execute_process(COMMAND "${SFDISK}" -q "${work}" INPUT_FILE "${dir}/hard_disk.sfdisk"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${DD}" if=${MBR} of=${work} bs=446 count=1 conv=notrunc status=none
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MFORMAT}" -i "${work}@@${offset}" -T ${partition_sectors} -h 255 -s 63
                        -H ${first} -N 56555645 -v HARDDISK -B "${BOOT}" ::
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${dir}/HELLO.TXT" "Hello from the FAT partition of drive C:\r\n")
file(WRITE "${dir}/WRITE.TXT" "ORIGINAL CONTENTS OF WRITE.TXT\r\n")
foreach(copy "${PROGRAM}=HDPROG.BIN" "${dir}/HELLO.TXT=HELLO.TXT" "${dir}/WRITE.TXT=WRITE.TXT")
  string(REPLACE "=" ";" pair "${copy}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND "${MCOPY}" -i "${work}@@${offset}" "${from}" "::${to}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(SIZE "${work}" actual)
math(EXPR expected "${sectors} * 512")
if(NOT actual EQUAL expected)
  file(REMOVE "${work}")
  message(FATAL_ERROR "${OUTPUT}: ${actual} bytes, expected ${expected}")
endif()
file(RENAME "${work}" "${OUTPUT}")

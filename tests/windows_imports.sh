#!/bin/sh
# windows_imports.sh OBJDUMP EXE...: succeeds when every DLL that each EXE imports is one that
# every Windows installation has, so that the program starts on a PC where nothing else is
# installed (no zlib1.dll, libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll).
set -u
if [ $# -lt 2 ]; then
  echo "usage: windows_imports.sh OBJDUMP EXE..." >&2
  exit 2
fi
objdump=$1
shift
allowed=" kernel32.dll user32.dll shell32.dll ws2_32.dll mswsock.dll msvcrt.dll advapi32.dll ole32.dll "
status=0
for exe in "$@"; do
  if ! table=$("$objdump" -p -- "$exe"); then
    echo "windows_imports.sh: cannot read the import table of $exe" >&2
    exit 2
  fi
  dlls=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
  if [ -z "$dlls" ]; then
    # Every Windows program imports at least KERNEL32: an empty list means nothing was read.
    echo "windows_imports.sh: $exe shows no imported DLL" >&2
    exit 2
  fi
  for dll in $dlls; do
    lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    case "$allowed" in
      *" $lower "*) ;;
      *)
        echo "$exe imports $dll, which Windows does not ship" >&2
        status=1
        ;;
    esac
  done
  echo "$exe imports:" $dlls
done
exit $status

# Packs an image for ignistart_add_image() (run through sh, never alone):
#
#   sh IgnistartPack.sh SED_SCRIPT TOOL pack ARGS...
#
# Runs the image tool and passes its messages on to stderr through
# SED_SCRIPT, which names the CMake call that asked for the image and the
# role each line of a generated modules list stands for. The status is the
# tool's.
sed_script=$1
shift
status_file=$(mktemp) || exit 1
trap 'rm -f "$status_file"' EXIT
{
  "$@" 2>&1 1>&3 3>&-
  echo $? >"$status_file"
} 3>&1 | sed -f "$sed_script" >&2
status=$(cat "$status_file")
exit "${status:-1}"

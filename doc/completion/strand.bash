# bash completion for orvalen, marlo and tennick.  The options and the disc
# types are read from the program's own --help, so they never go stale.
# Installed once per program name in share/bash-completion/completions.

# The long options of program $1, one a line, "=" kept where one follows.
_strand_options ()
{
  "$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*=\?' | sort -u
}

# The disc types the help of program $1 names on its --type line.
_strand_types ()
{
  "$1" --help 2>/dev/null | grep -e '--type' | grep -o -E '(vcd[0-9.]*|svcd|hqvcd)' | sort -u
}

_strand_complete ()
{
  local cur prev program=$1
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local value=$cur opt=$prev
  if [[ $cur == --*=* ]]; then
    opt=${cur%%=*}
    value=${cur#*=}
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    opt=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == -* ]]; then
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$(_strand_options "$program")" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi
  case $opt in
    -t|--type)
      COMPREPLY=($(compgen -W "$(_strand_types "$program")" -- "$value"))
      return 0 ;;
    -i|--input|--info)
      COMPREPLY=($(compgen -f -X '!*.@(cue|toc|nrg|bin|CUE|TOC|NRG|BIN)' -- "$value")
                 $(compgen -d -- "$value") $(compgen -G '/dev/sr*' -- "$value"))
      return 0 ;;
    -b|--build)
      COMPREPLY=($(compgen -f -X '!*.xml' -- "$value") $(compgen -d -- "$value"))
      return 0 ;;
    -d|--output-dir|--keep-converted)
      COMPREPLY=($(compgen -d -- "$value"))
      return 0 ;;
    --norm)
      COMPREPLY=($(compgen -W "ntsc pal" -- "$value"))
      return 0 ;;
    --cd-size)
      COMPREPLY=($(compgen -W "74 80" -- "$value"))
      return 0 ;;
    --audio)
      return 0 ;;
    -o|--output|--volume-label|--album-id|--entry|--pause|--add-file)
      COMPREPLY=($(compgen -f -- "$value"))
      return 0 ;;
    --segment)
      COMPREPLY=($(compgen -f -X '!*.@(mpg|mpeg|m1v|m2p|MPG|MPEG)' -- "$value") $(compgen -d -- "$value"))
      return 0 ;;
  esac
  if [[ ${program##*/} == orvalen ]]; then
    # any video FFmpeg reads
    COMPREPLY=($(compgen -f -X '!*.@(mpg|mpeg|m1v|m2v|m2p|vob|ts|m2ts|mts|mp4|m4v|mkv|webm|avi|mov|wmv|flv|3gp|ogv|MPG|MPEG|VOB|TS|MTS|MP4|MKV|AVI|MOV)' -- "$cur")
               $(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}

shopt -s extglob
complete -o filenames -F _strand_complete orvalen marlo tennick

# SPDX-License-Identifier: MIT
# bash completion for vigenere: the options (-k, -f and the help forms, with one dash or two)
# and file names as the value of -f, whether as the next word or after "-f=".

_vigenere() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i word
  # Walk the words before the cursor as the tool parses them: an option's value is the next
  # word whatever it holds, and parsing stops at "--", "-", "" or a word without a dash.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -k | --k | -f | --f)
        # "-f=" reaches us as the words "-f" and "=" (= breaks words); the value follows it.
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
          ((i++))
        fi
        if ((i + 1 == COMP_CWORD)); then
          COMPREPLY=()
          if [[ $word == -f || $word == --f ]]; then
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
          fi
          return 0
        fi
        ((i++))
        ;;
      -- | - | '' | [!-]*)
        COMPREPLY=()
        return 0
        ;;
    esac
  done
  if [[ $cur == --* ]]; then
    COMPREPLY=($(compgen -W '--k --f --h --help' -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-k -f -h -help' -- "$cur"))
  else
    COMPREPLY=()
  fi
  return 0
}
complete -F _vigenere vigenere

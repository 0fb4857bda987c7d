#!/bin/bash
# The application's include rule: logic folders stay toolkit-free and never reach into a views
# folder; motion/ and qtkit/ lean on nothing above them; a views folder uses its own subsystem's
# views and the shared helpers, except that the shell's views host the other subsystems' windows
# and panes and the popover hosts Voice Check's button.
cd "$(dirname "$0")/../.." || exit 1
status=0
while IFS=: read -r file line include; do
  target=${include#*\"}
  target=${target%\"*}
  own=${file#app/}
  own=${own%%/*}
  case $file in
  app/motion/*) allowed='^app/motion/' ;;
  app/qtkit/*) allowed='^app/(qtkit|motion)/' ;;
  app/shell/views/*) allowed='^app/' ;;
  app/widget/views/*) allowed="^app/([a-z]+/[^/]+\.h|$own/views/|qtkit/|voicecheck/views/VoiceCheckButton\.h)" ;;
  */views/*) allowed="^app/([a-z]+/[^/]+\.h|[a-z]+/(model|screen)/|$own/views/|qtkit/)" ;;
  *) allowed='^app/([a-z]+/[^/]+\.h|motion/|[a-z]+/(model|screen)/)' ;;
  esac
  if [[ $target == app/* && ! $target =~ $allowed ]]; then
    echo "$file:$line includes $target" >&2
    status=1
  fi
done < <(grep -rnE '^#include "app/' app)
# Qt stays in views/ and qtkit/.
if grep -rlE '^#include <Q' app | grep -vE '^app/(qtkit|[a-z]+/views)/'; then
  echo "Qt outside views/ and qtkit/" >&2
  status=1
fi
exit $status

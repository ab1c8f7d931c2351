#!/bin/bash
# Drives the real file manager (Debian's doublecmd-gtk) under Xvfb with the built Vorlit.wcx.
#
#   run-host-e2e.sh pack   [PLUGIN.wcx]   pack a small tree through the host and check the copy
#   run-host-e2e.sh dialog [PLUGIN.wcx]   open the options dialog through the host, screenshot
#                                         it, tick a box and press OK, then open it again, tick
#                                         and press Escape; check the saved options each time
#
# Needs: doublecmd-gtk, xvfb, xdotool (and imagemagick for the screenshot). Not part of ctest:
# it needs a display server and packages a CI machine need not have. See README.md.
# Environment: DISPLAY_NUMBER (default 92), KEEP=1 keeps the work folder, SHOT=FILE.png names the
# screenshot (dialog mode; default: in the work folder).
set -u
MODE=${1:-pack}
HERE=$(cd "$(dirname "$0")" && pwd)
PLUGIN=$(realpath "${2:-$HERE/../../build/plugin/Vorlit.wcx}")
D=":${DISPLAY_NUMBER:-92}"
for tool in doublecmd Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install doublecmd-gtk xvfb xdotool)"; exit 2; }
done
[ -f "$PLUGIN" ] || { echo "no plug-in at $PLUGIN (build the project first or pass its path)"; exit 2; }

WORK=$(mktemp -d /tmp/vorlit-host-XXXXXX)
CFG=$WORK/dc-config SRC=$WORK/src DST=$WORK/dst
export XDG_CONFIG_HOME=$WORK/xdg                 # where the plug-in keeps its options
STORE=$XDG_CONFIG_HOME/Quillon/wcx_Vorlit.reg
mkdir -p "$CFG" "$SRC" "$DST" "$XDG_CONFIG_HOME/Quillon"
cleanup() { [ "${KEEP:-0}" = 1 ] && echo "work folder kept: $WORK" || rm -rf "$WORK"; }
trap cleanup EXIT

# The host knows packers only through its configuration: register the plug-in for ".vorlit".
cat >"$CFG/doublecmd.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <LastUsedPacker>vorlit</LastUsedPacker>
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>vorlit</ArchiveExt>
        <Path>$PLUGIN</Path>
        <Flags>279</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
XML

# A source tree: directories, files, a non-ASCII name, a read-only directory, a link to a
# directory (the host lists it as a plain name), all with known times.
mkdir -p "$SRC/alpha/beta/gamma" "$SRC/delta" "$SRC/ro"
echo t >"$SRC/top.txt"; echo a >"$SRC/alpha/a.txt"; echo b >"$SRC/alpha/beta/b.txt"
echo u >"$SRC/delta/ünï cödé.txt"; ln -s ../alpha "$SRC/delta/link_to_alpha"
touch -m -d "2001-02-03 04:05:06.123456789" "$SRC/alpha"
touch -m -d "2002-03-04 05:06:07" "$SRC/alpha/beta" "$SRC/alpha/beta/gamma" "$SRC/delta"
touch -m -d "2003-04-05 06:07:08" "$SRC/ro"; chmod 0555 "$SRC/ro"
printf '[HKEY_CURRENT_USER\\Software\\Quillon\\wcx_Vorlit]\n"PreserveDate"=dword:00000001\n"PreserveAttr"=dword:00000001\n' >"$STORE"

Xvfb "$D" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & XPID=$!
export DISPLAY=$D
sleep 1
doublecmd --config-dir="$CFG" --no-splash -L "$SRC" -R "$DST" >"$WORK/dc-stdout.log" 2>&1 & DPID=$!

stop_host() {
  kill -TERM "$DPID" 2>/dev/null
  for _ in $(seq 1 20); do kill -0 "$DPID" 2>/dev/null || break; sleep 0.5; done
  kill -0 "$DPID" 2>/dev/null && kill -KILL "$DPID"
  wait "$DPID" 2>/dev/null
  kill "$XPID"; wait "$XPID" 2>/dev/null
}

# Focus the left file list (the first click after start-up is sometimes lost), mark all, Alt+F5.
open_pack_dialog() {
  local w
  w=$(timeout 30 xdotool search --sync --name "Double Commander" | head -1)
  [ -n "$w" ] || return 1
  sleep 3
  xdotool windowfocus --sync "$w"
  xdotool mousemove 200 400 click 1; sleep 0.5; xdotool mousemove 200 400 click 1; sleep 0.5
  xdotool key ctrl+a; sleep 0.5
  xdotool key alt+F5
  PACK=$(timeout 15 xdotool search --sync --name "Pack files" | head -1)
  [ -n "$PACK" ] || return 1
  sleep 1
  xdotool windowfocus --sync "$PACK"
}

fail=0
check() { if eval "$2"; then echo "ok:   $1"; else echo "FAIL: $1"; fail=1; fi; }
mtime() { stat -c %y "$1"; }

if [ "$MODE" = pack ]; then
  if open_pack_dialog; then
    xdotool key Return
    sleep 5                                        # the pack runs on a worker thread
  else
    echo "FAIL: the host's pack dialog did not appear"; fail=1
  fi
  stop_host
  echo "source:"; (cd "$SRC" && find . -mindepth 1 | sort)
  echo "target:"; (cd "$DST" && find . -mindepth 1 | sort)
  check "the target holds exactly the source's directories" \
    '[ "$(cd "$SRC" && find . -mindepth 1 -type d | sort)" = "$(cd "$DST" && find . -mindepth 1 | sort)" ]'
  check "no file and no link was copied" '[ -z "$(find "$DST" -mindepth 1 ! -type d)" ]'
  for d in alpha alpha/beta alpha/beta/gamma delta ro; do
    check "$d: modification time copied ($(mtime "$SRC/$d"))" '[ "$(mtime "$SRC/$d")" = "$(mtime "$DST/$d" 2>/dev/null)" ]'
  done
  check "ro: read-only copied" '[ -d "$DST/ro" ] && [ "$(stat -c %A "$DST/ro" | cut -c3)" = - ]'
  check "alpha: stays writable" '[ "$(stat -c %A "$DST/alpha" | cut -c3)" = w ]'
  chmod -R u+w "$SRC" "$DST"
elif [ "$MODE" = dialog ]; then
  printf '[HKEY_CURRENT_USER\\Software\\Quillon\\wcx_Vorlit]\n"PreserveDate"=dword:00000000\n"PreserveAttr"=dword:00000001\n' >"$STORE"
  SHOT=${SHOT:-$WORK/options-dialog.png}
  if open_pack_dialog; then
    # The pack dialog's "Configure" button calls ConfigurePacker on the GUI thread.
    xdotool key alt+f
    DLG=$(timeout 15 xdotool search --sync --name "Vorlit.wlx / Info" | head -1)
    if [ -n "$DLG" ]; then
      sleep 1
      command -v import >/dev/null && import -window root "$SHOT" && echo "screenshot: $SHOT"
      echo "dialog window: $(xdotool getwindowname "$DLG") $(xdotool getwindowgeometry "$DLG" | tail -n +2 | tr -s ' ' | tr '\n' ' ')"
      xdotool windowfocus --sync "$DLG"
      xdotool key space; sleep 0.3                 # tick "Preserve Date" (it has the focus)
      xdotool key Return; sleep 1                  # OK (the default button)
      cp "$STORE" "$WORK/after-ok.reg"
      # Again, but leave with Escape (Cancel): the store must stay as OK left it.
      xdotool windowfocus --sync "$PACK"; xdotool key alt+f
      DLG=$(timeout 15 xdotool search --sync --name "Vorlit.wlx / Info" | head -1)
      if [ -n "$DLG" ]; then
        sleep 1; xdotool windowfocus --sync "$DLG"
        xdotool key space; sleep 0.3; xdotool key Escape; sleep 1
      else
        echo "FAIL: the options dialog did not appear a second time"; fail=1
      fi
    else
      echo "FAIL: the options dialog did not appear"; fail=1
    fi
    xdotool key Escape; sleep 0.5                  # close the pack dialog
  else
    echo "FAIL: the host's pack dialog did not appear"; fail=1
  fi
  stop_host
  echo "saved options:"; cat "$STORE"
  check "OK saved the ticked boxes" 'grep -q "\"PreserveDate\"=dword:00000001" "$STORE" && grep -q "\"PreserveAttr\"=dword:00000001" "$STORE"'
  check "Cancel left the store unchanged" 'cmp -s "$STORE" "$WORK/after-ok.reg"'
  check "nothing was packed" '[ -z "$(ls -A "$DST")" ]'
else
  echo "usage: $0 pack|dialog [PLUGIN.wcx]"; stop_host; exit 2
fi
[ $fail = 0 ] && echo "PASS ($MODE)" || echo "FAILED ($MODE)"
exit $fail

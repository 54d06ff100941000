#!/usr/bin/env bash
# Action 7 driven by keyboard on a real X server (Xvfb 1024x768, no window manager) against a folder
# written by mdfe-gerador, with its CDX indexes: Incluir, F4, a CT-e by its F8 search (Enter on the
# highlighted row), a seal with letters, F5, Escape and Enter on the question. Each step's screen is
# written as STEP.png into OUTDIR for a person to look at.
#   tests/ui/xvfb/cad_mdfe_teclado.sh BUILD OUTDIR [VERSAO]
set -euo pipefail
build=$(cd "${1:?BUILD}" && pwd)
saida=${2:?OUTDIR}
versao=${3:-3.00}
raiz=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$saida"
saida=$(cd "$saida" && pwd)
trabalho=$(mktemp -d)
pids=()
parar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$trabalho"
}
trap parar EXIT

drive="$trabalho/drive"
"$build/tools/gerador/mdfe-gerador" --firma "$drive/SIS/FIRMA1" --sistema "$drive/SIS" --notas 50 --conhecimentos 30 \
  --manifestos 2 >/dev/null
mkdir -p "$trabalho/programa"
ln -s "$raiz/Schemas" "$trabalho/programa/Schemas"
ln -s "$raiz/Report" "$trabalho/programa/Report"
cp "$build/app/VKMDFe" "$trabalho/programa/VKMDFe"
printf '[Certificado]\r\nNumSerie=5A0E0001\r\n[MDFE]\r\nVersao=%s\r\n[WebServices]\r\nHostProducao=127.0.0.1:1\r\nHostHomologacao=127.0.0.1:1\r\n' \
  "$versao" >"$trabalho/programa/VKMDFe.ini"

# The screen's frame buffer is a file (XWD) that png_do_xvfb turns into a PNG.
mkdir -p "$trabalho/fb"
Xvfb :57 -screen 0 1024x768x24 -dpi 96 -fbdir "$trabalho/fb" -nolisten tcp &
pids+=($!)
export DISPLAY=:57
until xdpyinfo >/dev/null 2>&1; do kill -0 "${pids[0]}" || exit 1; sleep 0.1; done

foto() {
  python3 - "$trabalho/fb/Xvfb_screen0" "$saida/$1.png" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', d[:100])
hsize, w, hgt, bpl, ncolors = h[0], h[4], h[5], h[12], h[19]
off = hsize + ncolors * 12
rows = []
for y in range(hgt):
    r = d[off + y * bpl: off + y * bpl + w * 4]
    px = bytearray(w * 3)
    px[0::3], px[1::3], px[2::3] = r[2::4], r[1::4], r[0::4]
    rows.append(b'\0' + bytes(px))
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, hgt, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows))) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
PY
  echo "$saida/$1.png"
}

export VKMDFE_DRIVE="$drive" VKMDFE_UI=qt QT_SCALE_FACTOR=1
export XDG_RUNTIME_DIR="$trabalho/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
"$trabalho/programa/VKMDFe" '\SIS\FIRMA1' 7 >"$trabalho/saida.txt" 2>&1 &
pids+=($!)
janela=$(xdotool search --sync --name 'Manifesto de Documento Fiscal')
foco() { xdotool windowfocus --sync "$(xdotool search --sync --name "$1" | tail -1)"; }
# Waits for a window to be up (the program's own event, not a fixed time).
espera() { xdotool search --sync --name "$1" >/dev/null; }
xdotool windowfocus --sync "$janela"
foto 01-aberta
xdotool key alt+i                 # Incluir: the focus goes to "Tipo de Emitente"
xdotool key F4                    # the documents page, not the list of the combo box
foto 02-incluir-f4

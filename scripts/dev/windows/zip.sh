# shellcheck shell=bash
# Sourced by scripts/dev/windows.sh: the zip and the libraries a Windows program folder needs.
#   make_zip                     dist/kqt5706-console-win64.zip from the Windows build, with its
#                                README and the licences of what it ships
#   deploy_libraries DIR QT PLUGINS   (also for the folder the test programs run in)
#   check_imports DIR            every DLL imported in DIR is in DIR or part of Windows

mingw_runtime() {
  local gcc_dir
  gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
  printf '%s\n' "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
}

# Copies the Qt and MinGW libraries a program folder needs: deploy_libraries DIR QT_LIBRARIES
# PLATFORM_PLUGINS, each list separated by spaces.
deploy_libraries() {
  local dir="$1" libraries="$2" plugins="$3" name
  mkdir -p "$dir/platforms" "$dir/styles"
  for name in $libraries; do
    cp "$qt_prefix/bin/$name.dll" "$dir/"
  done
  for name in $plugins; do
    cp "$qt_prefix/plugins/platforms/$name.dll" "$dir/platforms/"
  done
  cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
  # Qt's own texts in Chinese: the catalogue is the same file on every platform (Debian's
  # qt6-translations-l10n).
  mkdir -p "$dir/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$dir/translations/"
  mingw_runtime | xargs -I{} cp {} "$dir/"
}

write_zip_readme() {
  # CRLF line ends, so that Notepad shows it as written.
  { echo "KQT5706 RTU 串口测试台 / test console $version"; echo; cat; } <<'README' | sed 's/$/\r/' >"$1"
KQT5706 RTU 串口测试台 (Windows x86-64)
========================================

启动：解压到任意文件夹，双击 rtutest.exe，无需安装。
在"串口设置"中输入串口名称（如 COM1、COM10），选择波特率和数据格式，点击"打开串口"。
经串口服务器或网关时输入其地址：tcp://10.0.0.5:4001（透明传输）、udp://10.0.0.5:4001
或 mbtcp://10.0.0.6（Modbus TCP 网关，端口默认 502），波特率和格式在服务器上设置。
"读取"读取 24 个状态寄存器；勾选"自动读取"则每 500 毫秒读取一次。子站地址默认为 1，
命令行：在命令提示符中运行 kqt5706 read COM1 --json 读取一次，kqt5706 --help 列出全部命令。
可在"MODBUS设置"中修改后按"确定"。
使用说明见 使用说明.md（回路测试见 loopcheck.md）。

文件保存在哪里：程序不保存任何设置，每次启动都从默认值开始。"保存日志…"、
诊断和总线总览的"开始记录…"（CSV）、回路测试的报告（PDF）和结果（CSV）都由您在
对话框中选择位置；对话框最初打开的是程序的工作文件夹，双击启动时即本文件夹。

许可：本程序按 MIT 许可发布（LICENSE.txt）。随附的 Qt 6.4 库按 GNU LGPL 第 3 版
使用，其源代码的来历和构建方法见 licenses/Qt/SOURCE.txt；zstd、MinGW-w64 运行库和
Qt 内含的第三方代码的许可见 licenses 文件夹。

KQT5706 RTU test console (Windows x86-64)
=========================================

Starting: unpack the zip into any folder and double-click rtutest.exe; nothing to install.
In "串口设置" (serial settings) type the port name (COM1, COM10, ...), choose the bits per
second and the character format, and press "打开串口" (open port). A unit behind a serial device
server or a Modbus TCP gateway is reached by its address typed as the port: tcp://10.0.0.5:4001
(transparent mode), udp://10.0.0.5:4001 or mbtcp://10.0.0.6 (a gateway, port 502 unless given);
rate and format are then set on the server. "读取" reads the unit's 24 status registers once;
tick "自动读取" to read every 500 ms. The unit is slave 1 unless another address is entered
under "MODBUS设置" and taken with "确定". The operators' guide, in Chinese, is 使用说明.md (the
loop check: loopcheck.md).
For scripts: kqt5706.exe, the command-line console (kqt5706 read COM1 --json reads once;
kqt5706 --help lists its commands and exit statuses).

Where files go: the console stores no settings; every run starts from the window's design
values. The operation log ("保存日志…"), the CSV recordings of 诊断 and 总线总览
("开始记录…") and the loop check's report (PDF) and results (CSV) go where you choose in the
file dialog, which first opens in the program's working folder: this folder when rtutest.exe
is double-clicked.

Licences: the console is under the MIT licence (LICENSE.txt). The Qt 6.4 libraries in this
folder are used under the GNU LGPL version 3; where their source comes from and how they were
built is in licenses/Qt/SOURCE.txt. The licences of zstd, the MinGW-w64 runtime and the
third-party code inside Qt's libraries are in the folder licenses. Portions of this software
are copyright (C) 2022 The FreeType Project (www.freetype.org). All rights reserved.

Contents: rtutest.exe, kqt5706.exe, the Qt 6.4 libraries (Qt6Core, Qt6Gui, Qt6Network,
Qt6Widgets) with the Windows platform and style plugins and Qt's Chinese catalogue, the MinGW-w64 runtime (libstdc++,
libgcc, winpthread), the guide and the licences. Requires 64-bit Windows 10 or later.
README
}

# The pictures the pages show beside them, by their names in the pages' "](name.png)" links.
guide_pictures() {
  grep -oh '](\([^)/]*\.png\))' "$@" | sed 's/^](\(.*\))$/\1/' | sort -u
}

# Where the source of the Qt libraries in the zip comes from, as the LGPL asks.
write_qt_source_note() {
  local dsc
  dsc="$(basename "$(find "$qt_source" -maxdepth 1 -name "qt6-base_$qt_version*.dsc" | head -n 1)")"
  sed 's/$/\r/' >"$1" <<NOTE
Qt's base ${qt_version} for Windows
=============================

Qt6Core.dll, Qt6Gui.dll, Qt6Network.dll, Qt6Widgets.dll, platforms/qwindows.dll and
styles/qwindowsvistastyle.dll are Qt's base, version ${qt_version}, used under the GNU Lesser
General Public License version 3 (LGPL-3.0-only.txt; the LGPL adds its permissions to the GNU
General Public License version 3, GPL-3.0-only.txt, whose text comes with it). Qt's base may
also be used under the GPL 2 or 3; the texts are those in Qt's source, LICENSES/.

Source: Debian's source package of Qt's base, ${dsc%.dsc}
(${dsc} and the files it lists), from Debian's archive, built with MinGW-w64 by
qt-build.sh in this folder, a copy of scripts/dev/windows/qt.sh from the console's source: the
build's options and the few changes it makes to the source (the Windows plugin without OpenGL,
Direct2D and the Wintab tablet headers).
The console's source comes from whoever handed out this zip, who gives out the source of these
libraries too on request.

You may replace these DLLs with another build of Qt ${qt_version%.*} for MinGW-w64 x86-64: the
console loads them from this folder.

Third-party code built into Qt's libraries keeps its own licence: 3rdparty/.
NOTE
}

# The licence files that Qt's attributions (qt_attribution.json) under SOURCE name, into TARGET;
# fails if they name none.
copy_attributed_licences() {
  python3 - "$1" "$2" <<'PY'
import glob, json, os, shutil, sys
source, target = sys.argv[1], sys.argv[2]
copied = 0
for attribution in glob.glob(os.path.join(source, "**", "qt_attribution.json"), recursive=True):
    entries = json.loads(open(attribution, encoding="utf-8").read(), strict=False)
    for entry in entries if isinstance(entries, list) else [entries]:
        if entry.get("LicenseFile"):
            os.makedirs(target, exist_ok=True)
            shutil.copy(os.path.join(os.path.dirname(attribution), entry["LicenseFile"]), target)
            copied += 1
sys.exit(0 if copied else f"no licence file named in {source}")
PY
}

# The licences of everything in the zip that is not the console's own code, as each asks.
ship_licences() {
  local stage="$1" dir="$1/licenses" src zstd name
  src="$(fetch_qt_source)"
  zstd="$(zstd_source_dir)"
  mkdir -p "$dir/Qt/3rdparty" "$dir/zstd" "$dir/mingw-w64" "$dir/gcc"
  cp "$repo/LICENSE" "$stage/LICENSE.txt"
  cp "$src/LICENSES/LGPL-3.0-only.txt" "$src/LICENSES/GPL-3.0-only.txt" "$src/LICENSES/GPL-2.0-only.txt" "$dir/Qt/"
  cp "$repo/scripts/dev/windows/qt.sh" "$dir/Qt/qt-build.sh"
  write_qt_source_note "$dir/Qt/SOURCE.txt"
  # The code Qt's base builds in from its 3rdparty folder on Windows (md4, md5 and sha1 are in
  # the public domain), and the Public Suffix List that Qt Network keeps beside its own code.
  for name in blake2 double-conversion easing freetype harfbuzz-ng icc libpng libpsl md4c pcre2 rfc6234 sha3 \
    tinycbor zlib; do
    copy_attributed_licences "$src/src/3rdparty/$name" "$dir/Qt/3rdparty/$name"
  done
  copy_attributed_licences "$src/src/network/kernel" "$dir/Qt/3rdparty/psl"
  cp "$zstd/LICENSE" "$dir/zstd/LICENSE"
  # Debian's copyright files of the MinGW-w64 runtime (winpthread) and GCC's (libstdc++, libgcc:
  # the GPL 3 with the GCC Runtime Library Exception).
  cp /usr/share/doc/mingw-w64-common/copyright "$dir/mingw-w64/copyright"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/gcc/copyright"
}

# Every DLL a program or library imports must be in the folder or part of Windows.
check_imports() {
  local dir="$1" system32="$WINEPREFIX/drive_c/windows/system32" missing=0 file dll
  while IFS= read -r file; do
    while IFS= read -r dll; do
      if [ -n "$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
        [[ "${dll,,}" == api-ms-win-* ]]; then
        continue
      fi
      log "$(basename "$file") needs $dll, which is neither shipped nor part of Windows"
      missing=1
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done < <(find "$dir" -iname '*.exe' -o -iname '*.dll')
  return "$missing"
}

make_zip() {
  local stage="$win_build/$zip_name"
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$win_build/app/rtutest.exe" "$win_build/cli/kqt5706.exe" "$stage/"
  deploy_libraries "$stage" "Qt6Core Qt6Gui Qt6Network Qt6Widgets" qwindows
  find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
  write_zip_readme "$stage/README.txt"
  ship_licences "$stage"
  # The operators' guide in Chinese, with the loop check's page it links to and every picture
  # either shows.
  cp "$repo/docs/使用说明.md" "$repo/docs/loopcheck.md" "$stage/"
  guide_pictures "$repo/docs/使用说明.md" "$repo/docs/loopcheck.md" | sed "s|^|$repo/docs/|" | xargs cp -t "$stage/"
  check_imports "$stage"
  mkdir -p "$repo/dist"
  rm -f "$repo/dist/$zip_name.zip"
  (cd "$win_build" && zip -qr9 "$repo/dist/$zip_name.zip" "$zip_name")
  log "dist/$zip_name.zip: $(du -h "$repo/dist/$zip_name.zip" | cut -f1) ($(du -sh "$stage" | cut -f1) unpacked)"
}

# shellcheck shell=bash
# Sourced by scripts/windows.sh: the zip and the libraries a Windows program folder needs.
#   make_zip                     dist/kqt5706-console-win64.zip from the Windows build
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

解压到任意文件夹，双击 rtutest.exe 启动，无需安装。
在"串口设置"中输入串口名称（如 COM1、COM10），选择波特率和数据格式，点击"打开串口"。
"读取"读取 24 个状态寄存器；勾选"自动读取"则每 500 毫秒读取一次。
命令行：在命令提示符中运行 kqt5706 read COM1 --json 读取一次，kqt5706 --help 列出全部命令。

KQT5706 RTU test console (Windows x86-64)
=========================================

Unpack the zip into any folder and double-click rtutest.exe; nothing to install.
In "串口设置" (serial settings) type the port name (COM1, COM10, ...), choose the bits per
second and the character format, and press "打开串口" (open port). "读取" reads the unit's 24
status registers once; tick "自动读取" to read every 500 ms. The unit is slave 1 unless another
address is entered under "MODBUS设置".
For scripts: kqt5706.exe, the command-line console (kqt5706 read COM1 --json reads once;
kqt5706 --help lists its commands and exit statuses).

Contents: rtutest.exe, kqt5706.exe, the Qt 6.4 libraries (Qt6Core, Qt6Gui, Qt6Widgets) with the Windows
platform and style plugins, and the MinGW-w64 runtime (libstdc++, libgcc, winpthread).
Requires 64-bit Windows 10 or later.
README
}

# The pictures the pages show beside them, by their names in the pages' "](name.png)" links.
guide_pictures() {
  grep -oh '](\([^)/]*\.png\))' "$@" | sed 's/^](\(.*\))$/\1/' | sort -u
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
  deploy_libraries "$stage" "Qt6Core Qt6Gui Qt6Widgets" qwindows
  find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
  write_zip_readme "$stage/README.txt"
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

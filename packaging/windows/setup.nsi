; The Windows setup program: kestrilon-assistant-<version>-setup.exe. makensis gets from the build
; (packaging/windows/CMakeLists.txt): VERSION (a.b.c.d), BIN (the programs), ICON, OUTFILE and SIGN (a
; command that signs the file it is given, for the setup program and its uninstaller).
;
; Per machine, for a bank's IT too: /S installs silently, /D=FOLDER chooses the folder (the last argument,
; unquoted). An older setup over a newer installed copy changes nothing (exit code 1638) unless given
; /ALLOWDOWNGRADE. The uninstaller takes /S, and /REMOVESETTINGS to remove the user's settings (the
; registry key and the data folder with the repair journal) as well; asked otherwise, it keeps them.
Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define PRODUCT_NAME "Kestrilon 网银助手"
!define PUBLISHER "Kestrilon"
; The Programs list's entry (32-bit view, as this setup is a 32-bit program); app/commands.h names it too.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrilon Assistant"
!define SETTINGS_KEY "Software\Kestrilon\kestrilon-assistant"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Kestrilon Assistant Tray"
; What the programs are known by while they run: the assistant's and the tray companion's window classes
; and single-instance mutexes.
!define ASSISTANT_WINDOW "KestrilonAssistantDialog"
!define ASSISTANT_MUTEX "D83F8931-F65A-4E06-84E9-2F685A35BDD7"
!define COMPANION_WINDOW "KestrilonTrayCompanion"
!define COMPANION_MUTEX "KestrilonAssistantTray"
!define ERROR_PRODUCT_VERSION 1638

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
; $PROGRAMFILES of a 32-bit program: "Program Files (x86)" on 64-bit Windows.
InstallDir "$PROGRAMFILES\Kestrilon Assistant"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"

!finalize '"${SIGN}" "%1"'
!uninstfinalize '"${SIGN}" "%1"'

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrilon-assistant.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Kestrilon Assistant"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Kestrilon online-banking assistant setup"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Kestrilon"

; Asks the assistant and the tray companion to end (the assistant starts a companion as it ends, so the
; companion is asked after the assistant is gone). What still runs afterwards is set aside by
; ReplaceProgram.
!macro END_RUNNING_PROGRAMS un
Function ${un}EndRunningPrograms
  FindWindow $0 "${ASSISTANT_WINDOW}"
  ${If} $0 <> 0
    DetailPrint "正在关闭 ${PRODUCT_NAME}"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${ASSISTANT_MUTEX}") p .r2'
    ${If} $2 = 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    IntOp $1 $1 + 1
    ${If} $1 >= 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  ; The companion holds its mutex from its start to its end, its window only once it is up: it is asked to
  ; close while its window is there, and waited for until its mutex is gone.
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${COMPANION_MUTEX}") p .r2'
    ${If} $2 = 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    FindWindow $0 "${COMPANION_WINDOW}"
    ${If} $0 <> 0
      ${If} $1 = 0
        DetailPrint "正在关闭托盘图标"
      ${EndIf}
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd
!macroend
!insertmacro END_RUNNING_PROGRAMS ""
!insertmacro END_RUNNING_PROGRAMS "un."

; A program that still runs cannot be overwritten, but it can be renamed: the old file goes aside (and is
; deleted at the next Windows start), the new one takes its name, and the running copy goes on until it ends.
!macro REPLACE_PROGRAM name
  Delete "$INSTDIR\${name}"
  ${If} ${FileExists} "$INSTDIR\${name}"
    Delete "$INSTDIR\${name}.old"
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    Delete /REBOOTOK "$INSTDIR\${name}.old"
    DetailPrint "${name} 仍在运行：新版本在它下次启动时生效"
  ${EndIf}
  File "${BIN}/${name}"
!macroend

Function .onInit
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "${VERSION}" "$0" $1
    ${If} $1 = 2
      ${GetParameters} $2
      ClearErrors
      ${GetOptions} $2 "/ALLOWDOWNGRADE" $3
      ${If} ${Errors}
        MessageBox MB_ICONSTOP "已安装较新的版本 $0，本安装程序的版本是 ${VERSION}：未做任何改动。$\n(/ALLOWDOWNGRADE 可换成这个较旧的版本)" /SD IDOK
        SetErrorLevel ${ERROR_PRODUCT_VERSION}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext all
  Call EndRunningPrograms
  SetOutPath "$INSTDIR"
  !insertmacro REPLACE_PROGRAM "kestrilon-assistant.exe"
  !insertmacro REPLACE_PROGRAM "kestrilon-shell.exe"
  !insertmacro REPLACE_PROGRAM "SysTray.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\kestrilon-assistant.exe" "" "$INSTDIR\kestrilon-assistant.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrilon-assistant.exe,0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.EndRunningPrograms
  ; The programs, and what they leave beside themselves: the log, downloads, files set aside by an update.
  !define REMOVE_PROGRAM `!insertmacro REMOVE_PROGRAM`
  !macro REMOVE_PROGRAM name
    Delete /REBOOTOK "$INSTDIR\${name}"
    Delete /REBOOTOK "$INSTDIR\${name}.old"
    Delete "$INSTDIR\${name}.download"
  !macroend
  ${REMOVE_PROGRAM} "kestrilon-assistant.exe"
  ${REMOVE_PROGRAM} "kestrilon-shell.exe"
  ${REMOVE_PROGRAM} "SysTray.exe"
  Delete "$INSTDIR\Log.log"
  RMDir /r "$INSTDIR\Download"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The companion's autostart is the signed-in user's.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    StrCpy $1 "remove"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "是否同时删除本用户的设置（银行地址等）？" /SD IDNO IDNO keep
    StrCpy $1 "remove"
    keep:
  ${EndIf}
  ${If} $1 == "remove"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Kestrilon"
    ; The user's own data folder: the repair journal, and the log of a program that could not write its own
    ; folder.
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\kestrilon"
    SetShellVarContext all
  ${EndIf}
SectionEnd

; The Windows installer: per user, into the user's local Programs folder, so no administrator
; rights are asked for and the program can replace itself when it updates.
;
;   makensis -DVERSION=0.5.0 -DSOURCE=<folder with vorn.exe and WebView2Loader.dll> \
;            -DOUTFILE=<installer.exe> vorn.nsi
;
; Silent use: "/S" installs (with start at login unless "/NOSTARTATLOGIN" is given);
; the uninstaller's "/S" keeps the user's data unless "/REMOVEDATA" is given.

; A 64-bit installer for a 64-bit program (and the only kind a 64-bit-only Wine runs).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | SOURCE | OUTFILE
  !error "VERSION, SOURCE and OUTFILE must be defined (-D...)"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APPKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorn"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define DATADIR "$LOCALAPPDATA\app.vorn.desktop"
!define UNINSTALLER "Uninstall Vorn.exe"
; The program's hidden window, and the command its menu's "Quit Vorn" sends.
!define APPWINDOW "VornAppWindow"
!define QUIT_COMMAND 3

Name "Vorn"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vorn"
InstallDirRegKey HKCU "${APPKEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Vorn"
VIAddVersionKey "FileDescription" "Vorn installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "2026 Vorn, Apache License 2.0"

!define MUI_ICON "${SOURCE}\vorn.ico"
!define MUI_UNICON "${SOURCE}\vorn.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vorn.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Vorn"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks a running Vorn to quit through its menu's command, and waits for it (at most 10 s).
!macro QuitRunningVorn
  FindWindow $0 "${APPWINDOW}"
  ${If} $0 <> 0
    SendMessage $0 ${WM_COMMAND} ${QUIT_COMMAND} 0 /TIMEOUT=2000
    StrCpy $1 0
    ${Do}
      FindWindow $0 "${APPWINDOW}"
      ${IfThen} $0 = 0 ${|} ${Break} ${|}
      Sleep 200
      IntOp $1 $1 + 1
    ${LoopUntil} $1 >= 50
  ${EndIf}
!macroend

Section "Vorn" SecProgram
  SectionIn RO
  !insertmacro QuitRunningVorn
  SetOutPath "$INSTDIR"
  ; A program file that is still in use cannot be overwritten, but it can be renamed aside.
  Delete "$INSTDIR\vorn.exe.previous"
  ${If} ${FileExists} "$INSTDIR\vorn.exe"
    Rename "$INSTDIR\vorn.exe" "$INSTDIR\vorn.exe.previous"
  ${EndIf}
  File "${SOURCE}\vorn.exe"
  File "${SOURCE}\WebView2Loader.dll"
  Delete "$INSTDIR\vorn.exe.previous"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\Vorn.lnk" "$INSTDIR\vorn.exe"

  WriteRegStr HKCU "${APPKEY}" "DisplayName" "Vorn"
  WriteRegStr HKCU "${APPKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${APPKEY}" "DisplayIcon" "$INSTDIR\vorn.exe"
  WriteRegStr HKCU "${APPKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${APPKEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${APPKEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${APPKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${APPKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${APPKEY}" "EstimatedSize" $0
SectionEnd

Section "Start Vorn when I log in" SecLogin
  WriteRegStr HKCU "${RUNKEY}" "Vorn" '"$INSTDIR\vorn.exe"'
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOSTARTATLOGIN" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecLogin}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ; Unchecked, the choice is "no": a value left by an earlier install goes.
  ${IfNot} ${SectionIsSelected} ${SecLogin}
    DeleteRegValue HKCU "${RUNKEY}" "Vorn"
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The Vorn program and its Start menu entry."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecLogin} "Start Vorn when you log in to Windows. You can change this later in Vorn."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Var RemoveData

Function un.onInit
  StrCpy $RemoveData 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also delete your Vorn data on this computer (the database, screenshots not yet sent and this computer's device key)?$\r$\n$\r$\nChoose No to keep them for a later install." \
      IDNO +2
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro QuitRunningVorn
  Delete "$INSTDIR\vorn.exe"
  Delete "$INSTDIR\vorn.exe.previous"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Vorn.lnk"
  DeleteRegValue HKCU "${RUNKEY}" "Vorn"
  DeleteRegKey HKCU "${APPKEY}"
  ${If} $RemoveData = 1
    RMDir /r "${DATADIR}"
    ; The device key in the Credential Manager (generic credential "device-key.app.vorn.desktop").
    System::Call 'advapi32::CredDeleteW(w "device-key.app.vorn.desktop", i 1, i 0) i .r0'
  ${EndIf}
SectionEnd

; The per-user installer of the Windows widget, and its uninstaller.
;
;   makensis -DVERSION=X.Y.Z -DPROGRAM_DIR=<folder with the program> -DOUTFILE=<setup.exe> orbia.nsi
;
; Installs into %LOCALAPPDATA%\Programs\ORBIA Rivevurerer without elevation,
; with uninstall.exe beside the program, a Start-menu entry and an entry in the
; user's installed programs. Switches (the program's updater passes the last
; five):
;   /S       silent: no window at all (NSIS's own switch)
;   /P       passive: progress only, no questions
;   /R       start the program again when done
;   /NS      no new shortcuts
;   /UPDATE  over an existing installation: wait for the running program to
;            end first; the user's data (kept elsewhere) is never touched
;   /ARGS …  everything after it is handed to the restarted program as is
; The uninstaller (uninstall.exe, /S for silent) removes the program, its
; start-at-log-on values, its shortcuts and its folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${StrStr}

!define PRODUCT "ORBIA Rivevurerer"
!define PROGRAM "orbia-rivevurerer.exe"
!define APP_ID "com.talvex.orbia"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} (instalador)"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "LegalCopyright" "Talvex"

Var Passive
Var Restart
Var NoShortcuts
Var Update
Var ProgramArgs

Page directory SkipWhenPassive
Page instfiles
UninstPage instfiles

LoadLanguageFile "${NSISDIR}\Contrib\Language files\Spanish.nlf"

; Waits (at most 60 s) until the program file can be opened for writing,
; that is until no copy of the program runs from it any more.
!macro WaitForProgramToEnd un
Function ${un}WaitForProgramToEnd
  Push $0
  Push $1
  StrCpy $1 0
  ${DoWhile} $1 < 240
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $1 $1 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WaitForProgramToEnd ""
!insertmacro WaitForProgramToEnd "un."

Function .onInit
  ${GetParameters} $R0
  ; /ARGS ends the installer's own switches: what follows is the program's.
  StrCpy $ProgramArgs ""
  StrCpy $R1 $R0
  ${StrStr} $R2 " $R1" " /ARGS"
  ${If} $R2 != ""
    StrLen $R3 $R2
    StrLen $R4 " $R1"
    IntOp $R4 $R4 - $R3
    StrCpy $R1 " $R1" $R4
    StrCpy $ProgramArgs $R2 "" 6
    ; one separating space
    StrCpy $R5 $ProgramArgs 1
    ${If} $R5 == " "
      StrCpy $ProgramArgs $ProgramArgs "" 1
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/P" $R6
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/R" $R6
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/NS" $R6
  ${IfNot} ${Errors}
    StrCpy $NoShortcuts 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/UPDATE" $R6
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Programa"
  SetOutPath "$INSTDIR"
  ${If} $Update == 1
    Call WaitForProgramToEnd
  ${EndIf}
  SetOverwrite on
  File "${PROGRAM_DIR}\${PROGRAM}"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $NoShortcuts != 1
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Talvex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Start at log-on, as the program itself writes it at every start (path and
  ; one space), so the widget comes back after the next log-on even before
  ; its first start.
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" "$INSTDIR\${PROGRAM} "

  ${If} $Restart == 1
    Exec '"$INSTDIR\${PROGRAM}" $ProgramArgs'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.WaitForProgramToEnd
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Brisolet installer template. The build replaces the double-brace placeholders and compiles the
; result with makensis; the values it puts in are already quoted for the places they stand in.
Unicode true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"
!include "FileFunc.nsh"

; Symbols the generated fragments use.
!define PRODUCTNAME "{{app_name}}"
!define PRODUCTVERSION "{{app_version}}"
!define APPID "{{app_id}}"
!define MAINEXE "{{main_exe}}"
!define INSTALLSCOPE "{{install_scope}}"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\{{app_id}}"
!define WEBVIEW2APPGUID "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

{{compression_directive}}
{{icon_define}}
{{scope_includes}}
{{install_dir_line}}
{{desktop_shortcut_notchecked}}

; Chooses the shell folders and registry root of the install mode: the MultiUser mode when the
; scope has one, all users otherwise.
!macro SetContext
  !ifdef MULTIUSER_EXECUTIONLEVEL
    ${If} $MultiUser.InstallMode == "CurrentUser"
      SetShellVarContext current
    ${Else}
      SetShellVarContext all
    ${EndIf}
  !else
    SetShellVarContext all
  !endif
!macroend

Name "{{app_name}}"
OutFile "{{output_exe}}"
RequestExecutionLevel {{request_level}}
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\{{main_exe}}"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(BrisoletDesktopShortcut)"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut

!insertmacro MUI_PAGE_WELCOME
{{install_mode_page}}
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

{{language_macros}}

; The install-mode page is skipped in a silent (passive) run.
Function SkipIfPassive
  IfSilent 0 +2
    Abort
FunctionEnd

; The folder that /D= named; empty without it. It wins over every other choice.
Var GivenInstDir

; Chooses the install folder for the current mode: the one /D= named, else the folder of the
; earlier install in this mode's registry root (a second install goes where the first one went),
; else the mode's default.
Function RestorePreviousInstallLocation
  ${If} $GivenInstDir != ""
    StrCpy $INSTDIR $GivenInstDir
    Return
  ${EndIf}
  ReadRegStr $0 SHCTX "${UNINSTKEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  !ifdef MULTIUSER_EXECUTIONLEVEL
  ${ElseIf} $MultiUser.InstallMode == "CurrentUser"
    StrCpy $INSTDIR "${INSTDIR_CURRENTUSER}"
  !endif
  ${Else}
    StrCpy $INSTDIR "${INSTDIR_ALLUSERS}"
  ${EndIf}
FunctionEnd

; Removes what one install put in $INSTDIR, as its list names it ($R0): each file, then each
; folder (a line ending in "\"), folders after what they hold, and a folder only when it is
; empty. A file that a user or the program put beside them stays, with its folder.
Function un.RemoveListed
  ClearErrors
  FileOpen $R1 $R0 r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileReadUTF16LE $R1 $R2
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ; The line without its CR LF.
    ${Do}
      StrCpy $R3 $R2 1 -1
      ${If} $R3 == "$\r"
      ${OrIf} $R3 == "$\n"
        StrCpy $R2 $R2 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    ${If} $R2 == ""
      ${Continue}
    ${EndIf}
    StrCpy $R3 $R2 1 -1
    ${If} $R3 == "\"
      StrCpy $R2 $R2 -1
      RMDir "$INSTDIR\$R2"
    ${Else}
      Delete "$INSTDIR\$R2"
    ${EndIf}
  ${Loop}
  FileClose $R1
FunctionEnd

; The outermost folder above $INSTDIR that is not there yet, and that the install section's
; SetOutPath is about to make ("C:\Program Files\Vendor" for "C:\Program Files\Vendor\App");
; empty when $INSTDIR's parent exists. The entry records it for the uninstaller.
Var CreatedParent
Var InstDirExisted
Function FindCreatedParent
  Push $R0
  StrCpy $CreatedParent ""
  ${GetParent} $INSTDIR $R0
  ${DoWhile} $R0 != ""
    ${If} ${FileExists} "$R0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $CreatedParent $R0
    ${GetParent} $R0 $R0
  ${Loop}
  Pop $R0
FunctionEnd

; Removes the folders above $INSTDIR up to the outermost one that its install made, as the entry
; records it, each only once it is empty: a folder that was there before the install stays, and so
; does one that holds anything.
Function un.RemoveCreatedParents
  ReadRegStr $R0 SHCTX "${UNINSTKEY}" "CreatedParentFolder"
  ${If} $R0 == ""
    Return
  ${EndIf}
  StrLen $R1 "$R0\"
  StrCpy $R2 $INSTDIR $R1
  ${If} $R2 != "$R0\"
    Return
  ${EndIf}
  StrCpy $R2 $INSTDIR
  ${Do}
    ${GetParent} $R2 $R2
    ${If} $R2 == ""
      ${Break}
    ${EndIf}
    RMDir $R2
    ${If} ${FileExists} "$R2\*.*"
    ${OrIf} $R2 == $R0
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

Function CreateDesktopShortcut
  CreateShortCut "$DESKTOP\${PRODUCTNAME}.lnk" "$INSTDIR\{{main_exe}}"
FunctionEnd

Function .onInit
  StrCpy $GivenInstDir $INSTDIR
{{oninit_body}}  !ifndef MULTIUSER_EXECUTIONLEVEL
    ; MultiUser calls it for the scopes that have a mode; here there is only the all-users one.
    Call RestorePreviousInstallLocation
  !endif
FunctionEnd

Function un.onInit
{{uninit_body}}FunctionEnd

Section "-Install"
  StrCpy $InstDirExisted 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $InstDirExisted 1
  ${Else}
    Call FindCreatedParent
  ${EndIf}
  ClearErrors
  SetOutPath "$INSTDIR"
{{file_entries}}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; A folder or file that cannot be written asks Abort, Retry or Ignore, and a silent run answers
  ; Ignore: the error flag is then all that is left of it. Nothing may name a program that is not
  ; there, so the install ends here, before the shortcuts and the entry (exit code 2 under /S).
  ${If} ${Errors}
    DetailPrint "无法写入安装目录: $INSTDIR"
    MessageBox MB_ICONSTOP "无法写入安装目录中的文件，安装未完成: $INSTDIR" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  CreateDirectory "$SMPROGRAMS\${PRODUCTNAME}"
  CreateShortCut "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk" "$INSTDIR\{{main_exe}}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayName" "${PRODUCTNAME}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayVersion" "${PRODUCTVERSION}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\{{main_exe}}"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTKEY}" "Publisher" "${APPID}"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallScope" "${INSTALLSCOPE}"
  ; An install into the folder of an earlier one made nothing above it, and keeps what that one made.
  ${If} $InstDirExisted == 0
    ${If} $CreatedParent != ""
      WriteRegStr SHCTX "${UNINSTKEY}" "CreatedParentFolder" $CreatedParent
    ${Else}
      DeleteRegValue SHCTX "${UNINSTKEY}" "CreatedParentFolder"
    ${EndIf}
  ${EndIf}
  !ifdef MULTIUSER_EXECUTIONLEVEL
    ${If} $MultiUser.InstallMode == "CurrentUser"
      WriteRegStr HKCU "${UNINSTKEY}" "CurrentUser" "1"
    ${EndIf}
  !endif
  WriteRegDWORD SHCTX "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTKEY}" "NoRepair" 1
{{file_associations_install}}
SectionEnd

{{webview2_section}}

Section "Uninstall"
{{file_associations_uninstall}}
  Delete "$DESKTOP\${PRODUCTNAME}.lnk"
  Delete "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCTNAME}"
  ; Every install, of this version or an earlier one, left its list beside the uninstaller.
  FindFirst $R4 $R5 "$INSTDIR\uninstall-*.files"
  ${DoWhile} $R5 != ""
    StrCpy $R0 "$INSTDIR\$R5"
    Call un.RemoveListed
    Delete $R0
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Call un.RemoveCreatedParents
  DeleteRegKey SHCTX "${UNINSTKEY}"
SectionEnd

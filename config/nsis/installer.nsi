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
!define MUI_FINISHPAGE_SHOWREADME_TEXT "创建桌面快捷方式"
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

; A second install goes where the first one went.
Function RestorePreviousInstallLocation
  ReadRegStr $0 SHCTX "${UNINSTKEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function un.RestorePreviousInstallLocation
  ReadRegStr $0 SHCTX "${UNINSTKEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function CreateDesktopShortcut
  CreateShortCut "$DESKTOP\${PRODUCTNAME}.lnk" "$INSTDIR\{{main_exe}}"
FunctionEnd

Function .onInit
{{oninit_body}}FunctionEnd

Function un.onInit
{{uninit_body}}FunctionEnd

Section "-Install"
  SetOutPath "$INSTDIR"
{{file_entries}}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCTNAME}"
  CreateShortCut "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk" "$INSTDIR\{{main_exe}}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayName" "${PRODUCTNAME}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayVersion" "${PRODUCTVERSION}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\{{main_exe}}"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTKEY}" "Publisher" "${APPID}"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallScope" "${INSTALLSCOPE}"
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
  Delete "$INSTDIR\uninstall.exe"
  ; The folder is removed with its content only while it still holds our program: an install
  ; folder changed to a shared one must not be emptied.
  ${If} ${FileExists} "$INSTDIR\{{main_exe}}"
    RMDir /r "$INSTDIR"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTKEY}"
SectionEnd

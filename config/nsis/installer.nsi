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
; The names of this product's own uninstaller and lists: another product installed into the same
; folder has names of its own, and each uninstaller reads only its own product's lists.
!define UNINSTALLPREFIX "{{uninstall_prefix}}"
!define UNINSTALLER "${UNINSTALLPREFIX}.exe"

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

; Whether $R2, a line of a list without its folder mark, names a path below $INSTDIR: not
; absolute, no drive (nor a stream: no ":"), no "*" or "?" (Delete takes them as wildcards), and
; no name that is empty or only dots and blanks (Windows drops the dots and blanks that end a name,
; which makes "." and ".." of those). $R3 becomes 1 when it does, 0 otherwise. The lists lie in
; the install folder, where other users may write (an all-users install into a folder all may
; write), and the uninstaller runs with the rights of its install.
!macro IsBelowInstallFolderFunction UN
Function ${UN}IsBelowInstallFolder
  StrCpy $R3 0
  StrLen $R6 $R2
  StrCpy $R7 0
  ; 1 once the name being read has a character other than "." and " ".
  StrCpy $R8 0
  ${Do}
    ${If} $R7 < $R6
      StrCpy $R9 $R2 1 $R7
    ${Else}
      StrCpy $R9 "\"
    ${EndIf}
    ${If} $R9 == "\"
    ${OrIf} $R9 == "/"
      ${If} $R8 = 0
        Return
      ${EndIf}
      ${If} $R7 >= $R6
        ${Break}
      ${EndIf}
      StrCpy $R8 0
    ${ElseIf} $R9 == ":"
    ${OrIf} $R9 == "*"
    ${OrIf} $R9 == "?"
      Return
    ${ElseIf} $R9 != "."
    ${AndIf} $R9 != " "
      StrCpy $R8 1
    ${EndIf}
    IntOp $R7 $R7 + 1
  ${Loop}
  StrCpy $R3 1
FunctionEnd
!macroend

; A folder line of the list being read.
Var ListedFolder

; Removes what one install put in $INSTDIR, as its list names it ($R0): each file, then each
; folder (a line ending in "\"), folders after what they hold, and a folder only when it is
; empty. A file that a user or the program put beside them stays, with its folder.
!macro RemoveListedFunction UN
Function ${UN}RemoveListed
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
    StrCpy $ListedFolder 0
    StrCpy $R3 $R2 1 -1
    ${If} $R3 == "\"
      StrCpy $R2 $R2 -1
      StrCpy $ListedFolder 1
    ${EndIf}
    Call ${UN}IsBelowInstallFolder
    ${If} $R3 = 0
      ${Continue}
    ${EndIf}
    ${If} $ListedFolder = 1
      RMDir "$INSTDIR\$R2"
    ${Else}
      Delete "$INSTDIR\$R2"
    ${EndIf}
  ${Loop}
  FileClose $R1
FunctionEnd

; Every install of this product into $INSTDIR, of this version or an earlier one, left its list
; there: removes what they name, and the lists.
Function ${UN}RemoveListedOfProduct
  FindFirst $R4 $R5 "$INSTDIR\${UNINSTALLPREFIX}-*.files"
  ${DoWhile} $R5 != ""
    StrCpy $R0 "$INSTDIR\$R5"
    Call ${UN}RemoveListed
    Delete $R0
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4
FunctionEnd
!macroend

; Waits until the program $0 is not running: Windows opens a running program's file for writing
; to no one (a rename would succeed). Meanwhile nothing is removed or overwritten: the user closes
; it and retries, or cancels; a silent run ends with an error.
!macro WaitForProgramClosedFunction UN
Function ${UN}WaitForProgramClosed
  ; A folder in the program's place is no running program: the install's own writes refuse it.
  ${If} ${FileExists} "$0\*.*"
    Return
  ${EndIf}
  ${DoWhile} ${FileExists} $0
    ClearErrors
    FileOpen $1 $0 a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCTNAME} 正在运行 ($0)。请先关闭它，然后点击“重试”；点击“取消”退出。" /SD IDCANCEL IDRETRY retry
    Abort
    retry:
  ${Loop}
FunctionEnd
!macroend

!insertmacro IsBelowInstallFolderFunction ""
!insertmacro IsBelowInstallFolderFunction "un."
!insertmacro RemoveListedFunction ""
!insertmacro RemoveListedFunction "un."
!insertmacro WaitForProgramClosedFunction ""
!insertmacro WaitForProgramClosedFunction "un."

; Runs the uninstaller of an earlier install of this product, in $R1, whose entry lies in ${ROOT},
; silently, and waits for it; the install stops when that install stays. Its uninstaller is the
; one its installer wrote there: this template's name, or "uninstall.exe" of the installers
; before products had names of their own.
!macro RemoveEarlierInstallIn ROOT
  ${If} ${FileExists} "$R1\${UNINSTALLER}"
    StrCpy $R2 "$R1\${UNINSTALLER}"
  ${Else}
    StrCpy $R2 "$R1\uninstall.exe"
  ${EndIf}
  ${If} ${FileExists} $R2
    StrCpy $0 "$R1\${MAINEXE}"
    Call WaitForProgramClosed
    ; With "_?=" an uninstaller runs in place, not from a copy of itself, so it can be waited
    ; for; it leaves itself, and so its folder, behind, for the lines below to remove.
    StrCpy $R3 ""
    ClearErrors
    ExecWait '"$R2" /S _?=$R1' $R3
    ${If} ${Errors}
      ; An all-users uninstaller asks for elevation, which only the shell's start gives.
      ExecShellWait "" "$R2" "/S _?=$R1"
    ${EndIf}
    ; A failed uninstall (the program kept running, a refused elevation) keeps its entry, and
    ; its uninstaller with it.
    ${If} $R3 != ""
    ${AndIf} $R3 != 0
      StrCpy $R4 $R1
    ${Else}
      ReadRegStr $R4 ${ROOT} "${UNINSTKEY}" "InstallLocation"
    ${EndIf}
    ${If} $R4 == $R1
      MessageBox MB_ICONSTOP "无法卸载此前安装的 ${PRODUCTNAME} ($R1)，安装未完成。" /SD IDOK
      Abort
    ${EndIf}
    Delete $R2
    RMDir $R1
  ${Else}
    ; Nothing left to uninstall it with: the entry names what is gone.
    DeleteRegKey ${ROOT} "${UNINSTKEY}"
  ${EndIf}
!macroend

; An earlier install of this product in the other registry root (a version of another scope), or
; in this root in another folder (/D= or the folder page chose a new one), is uninstalled before
; this one writes anything: one copy and one entry remain whatever the scopes. One that this
; template installed in this root and folder is installed over.
Function RemoveEarlierInstalls
  StrCpy $R0 HKLM
  !ifdef MULTIUSER_EXECUTIONLEVEL
    ${If} $MultiUser.InstallMode == "CurrentUser"
      StrCpy $R0 HKCU
    ${EndIf}
  !endif
  ReadRegStr $R1 HKLM "${UNINSTKEY}" "InstallLocation"
  ReadRegStr $R2 HKLM "${UNINSTKEY}" "UninstallString"
  ${If} $R1 != ""
    ${If} $R0 != HKLM
    ${OrIf} $R2 != '"$INSTDIR\${UNINSTALLER}"'
      !insertmacro RemoveEarlierInstallIn HKLM
    ${EndIf}
  ${EndIf}
  ReadRegStr $R1 HKCU "${UNINSTKEY}" "InstallLocation"
  ReadRegStr $R2 HKCU "${UNINSTKEY}" "UninstallString"
  ${If} $R1 != ""
    ${If} $R0 != HKCU
    ${OrIf} $R2 != '"$INSTDIR\${UNINSTALLER}"'
      !insertmacro RemoveEarlierInstallIn HKCU
    ${EndIf}
  ${EndIf}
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

; The uninstaller works in the registry root, and so the shell folders, that its own install
; used: the root whose entry names this folder. MultiUser's choice follows the "CurrentUser" value,
; which an install of another scope may have written since.
Function un.UseContextOfThisInstall
  !ifdef MULTIUSER_EXECUTIONLEVEL_ALLUSERS
    ReadRegStr $0 HKLM "${UNINSTKEY}" "InstallLocation"
    ReadRegStr $1 HKCU "${UNINSTKEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
      Call un.MultiUser.InstallMode.AllUsers
      ${If} $MultiUser.InstallMode != "AllUsers"
        MessageBox MB_ICONSTOP "${PRODUCTNAME} 是为所有用户安装的，卸载需要管理员权限。" /SD IDOK
        SetErrorLevel 2
        Quit
      ${EndIf}
    ${ElseIf} $1 == $INSTDIR
      Call un.MultiUser.InstallMode.CurrentUser
    ${EndIf}
  !endif
FunctionEnd

Function un.onInit
{{uninit_body}}  Call un.UseContextOfThisInstall
FunctionEnd

; Whether the entry in the uninstaller's root belongs to this install: it names this folder (or
; there is none). Otherwise another install of this product owns the entry, the shortcuts and
; the file types, and only this folder's files go.
Var OwnsEntry

Section "-Install"
  StrCpy $0 "$INSTDIR\${MAINEXE}"
  Call WaitForProgramClosed
  Call RemoveEarlierInstalls
  ; Looked at once an earlier install elsewhere is gone, with what it made above its folder.
  StrCpy $InstDirExisted 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $InstDirExisted 1
  ${Else}
    Call FindCreatedParent
  ${EndIf}
  ; What an earlier install into this folder put there goes first: what this version still has
  ; comes back below, what it dropped stays gone, and a user's file stays.
  Call RemoveListedOfProduct
  ClearErrors
  SetOutPath "$INSTDIR"
{{file_entries}}
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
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
  WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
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
  StrCpy $0 "$INSTDIR\${MAINEXE}"
  Call un.WaitForProgramClosed
  ReadRegStr $OwnsEntry SHCTX "${UNINSTKEY}" "InstallLocation"
  ${If} $OwnsEntry == ""
  ${OrIf} $OwnsEntry == $INSTDIR
    StrCpy $OwnsEntry 1
  ${Else}
    StrCpy $OwnsEntry 0
  ${EndIf}
  ${If} $OwnsEntry = 1
{{file_associations_uninstall}}
    Delete "$DESKTOP\${PRODUCTNAME}.lnk"
    Delete "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCTNAME}"
  ${EndIf}
  Call un.RemoveListedOfProduct
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ${If} $OwnsEntry = 1
    Call un.RemoveCreatedParents
    DeleteRegKey SHCTX "${UNINSTKEY}"
  ${EndIf}
SectionEnd

; Brisolet installer template. The build replaces the double-brace placeholders and compiles the
; result with makensis; the values it puts in are already quoted for the places they stand in.
Unicode true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"
!include "FileFunc.nsh"

; Symbols the generated fragments use. PRODUCTNAME is the product's name as files carry it (its
; shortcuts, its Start-menu folder and its per-user folder); DISPLAYNAME the name as written, which
; the uninstall entry shows and the boxes name.
!define PRODUCTNAME "{{product_name}}"
!define DISPLAYNAME "{{app_name}}"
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
; This build's own list of what it installs, as it lies in the install folder.
!define OWNLIST "{{own_list_name}}"
; The files that other products' lists in the install folder name, while an uninstall or an
; upgrade removes files: value names in the user's registry, which compares them as Windows
; compares file names (in either case).
!define KEPTKEY "Software\${UNINSTALLPREFIX}.kept"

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

; The path being looked at, the place in $R2 it has reached, and what Windows says of it.
Var LinkPath
Var LinkAt
Var LinkEnd
Var LinkAttributes
; While a list is walked: the deepest folder below $INSTDIR ("\" between names, empty for $INSTDIR
; itself) that the last look found to be no link, with every folder on its way. The lists name
; files folder by folder, so the next line mostly lies in it, and only its last name is looked at.
; ":" (no line holds one) outside a walk, where every look starts at $INSTDIR.
Var LinkFreeFolder

; Whether the way from $INSTDIR down to $INSTDIR\$R2 ($R2 judged by IsBelowInstallFolder, or empty
; for the folder itself) passes no reparse point: a junction or a symbolic link, which any user may
; make in a folder they may write (mklink /J needs no privilege). What lies through one is not what
; the install put there, and a delete or a write through it would reach another folder. $R3 becomes
; 1 when none of $INSTDIR, the folders below it on the way and the entry itself is one, or when the
; way ends at a name that is not there; 0 otherwise, $LinkPath then naming the link.
!macro IsLinkFreeFunction UN
Function ${UN}IsLinkFree
  StrCpy $R3 0
  StrCpy $LinkPath $INSTDIR
  StrCpy $LinkAt 0
  StrLen $LinkEnd $R2
  ; 1 while $LinkPath is known to be no link.
  StrCpy $LinkAttributes 0
  ${If} $LinkFreeFolder != ":"
  ${AndIf} $R2 != ""
    ${If} $LinkFreeFolder == ""
      StrCpy $LinkAttributes 1
    ${Else}
      StrLen $LinkAt "$LinkFreeFolder\"
      StrCpy $LinkPath $R2 $LinkAt
      ${If} $LinkPath == "$LinkFreeFolder\"
        IntOp $LinkAt $LinkAt - 1
        StrCpy $LinkPath "$INSTDIR\$LinkFreeFolder"
        StrCpy $LinkAttributes 1
      ${Else}
        StrCpy $LinkPath $INSTDIR
        StrCpy $LinkAt 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${Do}
    ${If} $LinkAttributes = 0
      Push $LinkPath
      System::Call 'kernel32::GetFileAttributesW(w s) i .s'
      Pop $LinkAttributes
      ; INVALID_FILE_ATTRIBUTES: nothing there, and so nothing below it.
      ${If} $LinkAttributes = -1
        ${Break}
      ${EndIf}
      ${If} $LinkFreeFolder != ":"
        IntOp $LinkAttributes $LinkAttributes & 0x410
        ; A folder that is no link: the next line may start below it.
        ${If} $LinkAttributes = 0x10
          StrCpy $LinkFreeFolder $R2 $LinkAt
        ${EndIf}
      ${EndIf}
      IntOp $LinkAttributes $LinkAttributes & 0x400
      ${If} $LinkAttributes <> 0
        Return
      ${EndIf}
    ${EndIf}
    StrCpy $LinkAttributes 0
    ${If} $LinkAt >= $LinkEnd
      ${Break}
    ${EndIf}
    ${Do}
      IntOp $LinkAt $LinkAt + 1
      ${If} $LinkAt >= $LinkEnd
        ${Break}
      ${EndIf}
      StrCpy $LinkPath $R2 1 $LinkAt
      ${If} $LinkPath == "\"
        ${Break}
      ${EndIf}
    ${Loop}
    StrCpy $LinkPath $R2 $LinkAt
    StrCpy $LinkPath "$INSTDIR\$LinkPath"
  ${Loop}
  StrCpy $R3 1
FunctionEnd
!macroend

; Reads the next line of the list open in $R1 into $R2, without its CR LF; the error flag is set at
; the end of the list.
!macro ReadListLine
  ClearErrors
  FileReadUTF16LE $R1 $R2
  ${If} ${Errors}
    ; Looking at the flag clears it: it is set again for the caller.
    SetErrors
  ${Else}
    ${Do}
      StrCpy $R3 $R2 1 -1
      ${If} $R3 == "$\r"
      ${OrIf} $R3 == "$\n"
        StrCpy $R2 $R2 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
!macroend

; A folder line of the list being read.
Var ListedFolder
; 1 once KeepFilesOfOtherProducts has noted a file in KEPTKEY.
Var KeepsAny

; Removes what one install put in $INSTDIR, as its list names it ($R0, a list this setup or its
; uninstaller carries, never one of the folder's: another user may have written those): each
; file, then each folder (a line ending in "\"), folders after what they hold, and a folder only
; when it is empty. A file that a user or the program put beside them stays, with its folder; so
; does one that another product's list in the folder names (KeepFilesOfOtherProducts), and
; whatever lies through a link.
!macro RemoveListedFunction UN
Function ${UN}RemoveListed
  ClearErrors
  FileOpen $R1 $R0 r
  ${If} ${Errors}
    Return
  ${EndIf}
  StrCpy $LinkFreeFolder ""
  ; The walk begins with $INSTDIR itself.
  StrCpy $R2 ""
  Call ${UN}IsLinkFree
  ${If} $R3 = 0
    StrCpy $LinkFreeFolder ":"
    FileClose $R1
    Return
  ${EndIf}
  ${Do}
    !insertmacro ReadListLine
    ${If} ${Errors}
      ${Break}
    ${EndIf}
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
    Call ${UN}IsLinkFree
    ${If} $R3 = 0
      ${Continue}
    ${EndIf}
    ${If} $ListedFolder = 1
      RMDir "$INSTDIR\$R2"
    ${Else}
      StrCpy $R3 ""
      ${If} $KeepsAny = 1
        ReadRegStr $R3 HKCU "${KEPTKEY}" $R2
      ${EndIf}
      ${If} $R3 != "1"
        Delete "$INSTDIR\$R2"
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $R1
  StrCpy $LinkFreeFolder ":"
FunctionEnd

; Notes in KEPTKEY every file that the list of another product in $INSTDIR names: such a file is
; that product's too (programs made with one toolkit share file names), and stays while it does.
; Lists may only keep a file this way, never add one to remove.
Function ${UN}KeepFilesOfOtherProducts
  DeleteRegKey HKCU "${KEPTKEY}"
  StrCpy $KeepsAny 0
  FindFirst $R4 $R5 "$INSTDIR\uninstall-*.files"
  ${DoWhile} $R5 != ""
    StrLen $R6 "${UNINSTALLPREFIX}-"
    StrCpy $R6 $R5 $R6
    StrCpy $R2 $R5
    Call ${UN}IsLinkFree
    ${If} $R6 != "${UNINSTALLPREFIX}-"
    ${AndIf} $R3 = 1
      ClearErrors
      FileOpen $R1 "$INSTDIR\$R5" r
      ${IfNot} ${Errors}
        ${Do}
          !insertmacro ReadListLine
          ${If} ${Errors}
            ${Break}
          ${EndIf}
          StrCpy $R3 $R2 1 -1
          ${If} $R3 != "\"
          ${AndIf} $R2 != ""
            WriteRegStr HKCU "${KEPTKEY}" $R2 "1"
            StrCpy $KeepsAny 1
          ${EndIf}
        ${Loop}
        FileClose $R1
      ${EndIf}
    ${EndIf}
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4
FunctionEnd

; Deletes the lists of this product in $INSTDIR: the one its installs wrote there, and any other
; of its name that someone put beside them. Only the list files go, never what they name.
Function ${UN}DeleteListsOfProduct
  FindFirst $R4 $R5 "$INSTDIR\${UNINSTALLPREFIX}-*.files"
  ${DoWhile} $R5 != ""
    StrCpy $R2 $R5
    Call ${UN}IsLinkFree
    ${If} $R3 = 1
      Delete "$INSTDIR\$R5"
    ${EndIf}
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4
FunctionEnd
!macroend

; Waits until the program $0 is not running: Windows refuses to open a running program's file for
; writing (a sharing violation; a rename would succeed). A refused access instead (a read-only
; program) is no running program: the install's own writes then say what stops them. Meanwhile
; nothing is removed or overwritten: the user closes it and retries, or cancels; a silent run ends
; with an error.
!macro WaitForProgramClosedFunction UN
Function ${UN}WaitForProgramClosed
  ; A folder in the program's place is no running program: the install's own writes refuse it.
  ${If} ${FileExists} "$0\*.*"
    Return
  ${EndIf}
  ${DoWhile} ${FileExists} $0
    ; CreateFileW(GENERIC_WRITE, share read, write and delete, OPEN_EXISTING), its last error kept.
    System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 7, p 0, i 3, i 0x80, p 0) p .r1 ?e'
    Pop $2
    ${If} $1 P<> -1
      System::Call 'kernel32::CloseHandle(p r1)'
      ${Break}
    ${EndIf}
    ; ERROR_SHARING_VIOLATION alone means that it runs.
    ${If} $2 <> 32
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(BrisoletProgramRunning)" /SD IDCANCEL IDRETRY retry
    Abort
    retry:
  ${Loop}
FunctionEnd
!macroend

; Removes the folders above $R5 up to $R6, the outermost one that an install made, each only once
; it is empty: a folder that was there before the install stays, and so does one that holds
; anything, or that is a link.
!macro RemoveCreatedParentsFunction UN
Function ${UN}RemoveCreatedParents
  ${If} $R6 == ""
    Return
  ${EndIf}
  StrLen $R7 "$R6\"
  StrCpy $R8 $R5 $R7
  ${If} $R8 != "$R6\"
    Return
  ${EndIf}
  StrCpy $R8 $R5
  ${Do}
    ${GetParent} $R8 $R8
    ${If} $R8 == ""
      ${Break}
    ${EndIf}
    System::Call 'kernel32::GetFileAttributesW(w R8) i .R7'
    ${If} $R7 = -1
      ${Break}
    ${EndIf}
    IntOp $R7 $R7 & 0x400
    ${If} $R7 <> 0
      ${Break}
    ${EndIf}
    RMDir $R8
    ${If} ${FileExists} "$R8\*.*"
    ${OrIf} $R8 == $R6
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend

; $INSTDIR as Windows resolves it: a full path with no "." or ".." names, no doubled "\" and no
; trailing blanks or dots, which Windows drops. The entry records the folder in this form, and every
; later comparison (this product's earlier installs, the uninstaller's own folder) meets it so.
!macro NormalizeInstDirFunction UN
Function ${UN}NormalizeInstDir
  Push $R0
  Push $R1
  Push $INSTDIR
  System::Call 'kernel32::GetFullPathNameW(w s, i ${NSIS_MAX_STRLEN}, w .R0, p 0) i .R1'
  ${If} $R1 > 0
  ${AndIf} $R1 < ${NSIS_MAX_STRLEN}
    ; A drive's root keeps its "\"; any other folder has none at its end.
    StrCpy $R1 $R0 1 -1
    ${If} $R1 == "\"
      StrLen $R1 $R0
      ${If} $R1 > 3
        StrCpy $R0 $R0 -1
      ${EndIf}
    ${EndIf}
    StrCpy $INSTDIR $R0
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd
!macroend

!insertmacro IsBelowInstallFolderFunction ""
!insertmacro IsBelowInstallFolderFunction "un."
!insertmacro IsLinkFreeFunction ""
!insertmacro IsLinkFreeFunction "un."
!insertmacro RemoveListedFunction ""
!insertmacro RemoveListedFunction "un."
!insertmacro WaitForProgramClosedFunction ""
!insertmacro WaitForProgramClosedFunction "un."
!insertmacro RemoveCreatedParentsFunction ""
!insertmacro RemoveCreatedParentsFunction "un."
!insertmacro NormalizeInstDirFunction ""
!insertmacro NormalizeInstDirFunction "un."

; What this product's file types are, removed from the registry root of the shell context.
!macro RemoveFileTypes
{{file_associations_uninstall}}
!macroend

; Before anything is written: stops the install when $INSTDIR, or the way to anything this build
; installs there, passes a link (IsLinkFree). The install never makes one, so each one there is
; someone else's, and writing through it would put the files, or a later uninstall's deletions,
; into another folder.
Function RefuseLinksInTarget
  StrCpy $R2 ""
  Call IsLinkFree
  ${If} $R3 = 1
    StrCpy $R2 "${UNINSTALLER}"
    Call IsLinkFree
  ${EndIf}
  ${If} $R3 = 1
    StrCpy $R2 "${OWNLIST}"
    Call IsLinkFree
  ${EndIf}
  ; A folder that is not there yet holds nothing to pass.
  ${If} $R3 = 1
  ${AndIf} ${FileExists} "$INSTDIR\*.*"
    StrCpy $LinkFreeFolder ""
    FileOpen $R1 "$PLUGINSDIR\own.files" r
    ${Do}
      !insertmacro ReadListLine
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      StrCpy $R3 $R2 1 -1
      ${If} $R3 == "\"
        StrCpy $R2 $R2 -1
      ${EndIf}
      Call IsLinkFree
      ${If} $R3 = 0
        ${Break}
      ${EndIf}
    ${Loop}
    FileClose $R1
    StrCpy $LinkFreeFolder ":"
  ${EndIf}
  ${If} $R3 = 0
    DetailPrint "$(BrisoletLinkInTarget)"
    MessageBox MB_ICONSTOP "$(BrisoletLinkInTarget)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

; The registry root and the folder of the earlier install being removed.
Var EarlierRoot
Var EarlierParent

; Removes what the earlier copy in $R1, whose entry lies in ${ROOT} and whose uninstaller is gone or
; could not remove it, left outside its folder, once that folder is gone too (or at least its main
; program and its uninstaller): its shortcuts, its file types, the empty folders its install made
; above it, and then its entry. While its folder still holds it, the install stops and says what
; to do: the user removes the folder and runs the setup again. Nothing is removed through a list of
; its folder: another user may have written those.
!macro RemoveTracesOfEarlierIn ROOT
  ${If} ${FileExists} "$R1\${MAINEXE}"
  ${OrIf} ${FileExists} "$R1\${UNINSTALLER}"
  ${OrIf} ${FileExists} "$R1\uninstall.exe"
    MessageBox MB_ICONSTOP "$(BrisoletEarlierStays)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ${If} ${ROOT} == HKLM
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  Delete "$DESKTOP\${PRODUCTNAME}.lnk"
  Delete "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCTNAME}"
  StrCpy $R9 0
  ${If} ${FileExists} "$DESKTOP\${PRODUCTNAME}.lnk"
  ${OrIf} ${FileExists} "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk"
    StrCpy $R9 1
  ${EndIf}
  ${If} $R9 = 0
    Push $R1
    !insertmacro RemoveFileTypes
    Pop $R1
    StrCpy $R5 $R1
    StrCpy $R6 $EarlierParent
    Call RemoveCreatedParents
    ClearErrors
    DeleteRegKey ${ROOT} "${UNINSTKEY}"
    ${If} ${Errors}
      StrCpy $R9 1
    ${EndIf}
  ${EndIf}
  !insertmacro SetContext
  ${If} $R9 = 1
    MessageBox MB_ICONSTOP "$(BrisoletEarlierNeedsAdmin)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

; Runs the uninstaller of an earlier install of this product, in $R1, whose entry lies in ${ROOT},
; silently, and waits for it; once it is gone, so are its uninstaller, its folder when empty and
; the empty folders its install made above it. Its uninstaller is the one its installer wrote
; there: this template's name, or "uninstall.exe" of the installers before products had names of
; their own. When it cannot be run or leaves its entry, RemoveTracesOfEarlierIn takes over.
!macro RemoveEarlierInstallIn ROOT
  ReadRegStr $EarlierParent ${ROOT} "${UNINSTKEY}" "CreatedParentFolder"
  ${If} ${FileExists} "$R1\${UNINSTALLER}"
    StrCpy $R2 "$R1\${UNINSTALLER}"
  ${Else}
    StrCpy $R2 "$R1\uninstall.exe"
  ${EndIf}
  StrCpy $R4 $R1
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
    ${If} $R3 == ""
    ${OrIf} $R3 == 0
      ReadRegStr $R4 ${ROOT} "${UNINSTKEY}" "InstallLocation"
    ${EndIf}
  ${EndIf}
  ${If} $R4 == $R1
    !insertmacro RemoveTracesOfEarlierIn ${ROOT}
  ${Else}
    Delete $R2
    RMDir $R1
    StrCpy $R5 $R1
    StrCpy $R6 $EarlierParent
    Call RemoveCreatedParents
  ${EndIf}
!macroend

; An earlier install of this product in the other registry root (a version of another scope), or
; in this root in another folder (/D= or the folder page chose a new one), is uninstalled before
; this one writes anything: one copy and one entry remain whatever the scopes. One that this
; template installed in this root and folder is installed over (RemoveEarlierOfThisFolder).
Function RemoveEarlierInstalls
  StrCpy $R0 HKLM
  !ifdef MULTIUSER_EXECUTIONLEVEL
    ${If} $MultiUser.InstallMode == "CurrentUser"
      StrCpy $R0 HKCU
    ${EndIf}
  !endif
  StrCpy $EarlierRoot $R0
  ReadRegStr $R1 HKLM "${UNINSTKEY}" "InstallLocation"
  ReadRegStr $R2 HKLM "${UNINSTKEY}" "UninstallString"
  ${If} $R1 != ""
    ${If} $EarlierRoot != HKLM
    ${OrIf} $R2 != '"$INSTDIR\${UNINSTALLER}"'
      !insertmacro RemoveEarlierInstallIn HKLM
    ${EndIf}
  ${EndIf}
  ReadRegStr $R1 HKCU "${UNINSTKEY}" "InstallLocation"
  ReadRegStr $R2 HKCU "${UNINSTKEY}" "UninstallString"
  ${If} $R1 != ""
    ${If} $EarlierRoot != HKCU
    ${OrIf} $R2 != '"$INSTDIR\${UNINSTALLER}"'
      !insertmacro RemoveEarlierInstallIn HKCU
    ${EndIf}
  ${EndIf}
FunctionEnd

; An earlier install of this product into this folder, in this root: what it installed and this
; version no longer has goes, as that install's own uninstaller lists it (it carries its build's
; list and hands it over with /LISTTO=), never as a list in the folder says. One made before
; uninstallers carried their list has nothing to hand over: its files stay where this version
; does not overwrite them.
Function RemoveEarlierOfThisFolder
  ReadRegStr $R1 SHCTX "${UNINSTKEY}" "InstallLocation"
  ReadRegStr $R2 SHCTX "${UNINSTKEY}" "UninstallString"
  ReadRegDWORD $R3 SHCTX "${UNINSTKEY}" "UninstallerCarriesList"
  ${If} $R1 != $INSTDIR
  ${OrIf} $R2 != '"$INSTDIR\${UNINSTALLER}"'
  ${OrIf} $R3 <> 1
  ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    Return
  ${EndIf}
  StrCpy $R2 "${UNINSTALLER}"
  Call IsLinkFree
  ${If} $R3 = 0
    Return
  ${EndIf}
  Delete "$PLUGINSDIR\earlier.files"
  ClearErrors
  ExecWait '"$INSTDIR\${UNINSTALLER}" /LISTTO=$PLUGINSDIR\earlier.files _?=$INSTDIR'
  ${If} ${FileExists} "$PLUGINSDIR\earlier.files"
    StrCpy $R0 "$PLUGINSDIR\earlier.files"
    Call RemoveListed
  ${EndIf}
FunctionEnd

; The outermost folder above $INSTDIR that is not there yet, and that the install section is about
; to make ("C:\Program Files\Vendor" for "C:\Program Files\Vendor\App"); empty when $INSTDIR's
; parent exists. The entry records it for the uninstaller.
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

; Whether $INSTDIR lies below Program Files (either view): $R1 becomes 1 when it does.
Function IsBelowProgramFiles
  StrCpy $R1 0
  ${ForEach} $R2 0 1 + 1
    ${If} $R2 = 0
      StrCpy $R3 "$PROGRAMFILES64\"
    ${Else}
      StrCpy $R3 "$PROGRAMFILES32\"
    ${EndIf}
    StrLen $R4 $R3
    StrCpy $R4 $INSTDIR $R4
    ${If} $R4 == $R3
      StrCpy $R1 1
    ${EndIf}
  ${Next}
FunctionEnd

; An all-users install that makes its folder outside Program Files gives the outermost folder it
; makes the rights Program Files has: SYSTEM and Administrators change it, Users read and run what
; it holds, and nothing is inherited from the folder above (a folder made in C:\ lets every
; signed-in user change what it holds). Otherwise any user could plant a link, a list or another
; program there that an administrator later runs. A folder that was there keeps its rights: the
; user chose it as it is. SIDs rather than names: the names differ by the system's language.
Function ProtectCreatedFolder
  ${If} $InstDirExisted = 1
    Return
  ${EndIf}
  !ifdef MULTIUSER_EXECUTIONLEVEL
    ${If} $MultiUser.InstallMode == "CurrentUser"
      Return
    ${EndIf}
  !endif
  Call IsBelowProgramFiles
  ${If} $R1 = 1
    Return
  ${EndIf}
  StrCpy $R0 $CreatedParent
  ${If} $R0 == ""
    StrCpy $R0 $INSTDIR
  ${EndIf}
  CreateDirectory "$INSTDIR"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$R0" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $R1
  ${If} $R1 != 0
    RMDir $INSTDIR
    StrCpy $R5 $INSTDIR
    StrCpy $R6 $CreatedParent
    Call RemoveCreatedParents
    MessageBox MB_ICONSTOP "$(BrisoletFolderRightsFailed)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Function CreateDesktopShortcut
  CreateShortCut "$DESKTOP\${PRODUCTNAME}.lnk" "$INSTDIR\{{main_exe}}"
FunctionEnd

Function .onInit
  StrCpy $LinkFreeFolder ":"
  StrCpy $KeepsAny 0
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
        MessageBox MB_ICONSTOP "$(BrisoletUninstallNeedsAdmin)" /SD IDOK
        SetErrorLevel 2
        Quit
      ${EndIf}
    ${ElseIf} $1 == $INSTDIR
      Call un.MultiUser.InstallMode.CurrentUser
    ${EndIf}
  !endif
FunctionEnd

; "/LISTTO={file}": a later install into this folder asks for this build's list, to remove what
; this version installed and that one does not; the uninstaller writes it there and ends.
Function un.HandOverList
  ${GetOptions} $CMDLINE "/LISTTO=" $0
  ${IfNot} ${Errors}
  ${AndIf} $0 != ""
    ClearErrors
    File "/oname=$0" "{{own_list_source}}"
    ${If} ${Errors}
      SetErrorLevel 2
    ${EndIf}
    Quit
  ${EndIf}
FunctionEnd

Function un.onInit
  StrCpy $LinkFreeFolder ":"
  StrCpy $KeepsAny 0
  Call un.HandOverList
{{uninit_body}}  Call un.NormalizeInstDir
  Call un.UseContextOfThisInstall
FunctionEnd

; Whether the entry in the uninstaller's root belongs to this install: it names this folder (or
; there is none). Otherwise another install of this product owns the entry, the shortcuts and
; the file types, and only this folder's files go.
Var OwnsEntry

Section "-Install"
  Call NormalizeInstDir
  StrCpy $0 "$INSTDIR\${MAINEXE}"
  Call WaitForProgramClosed
  InitPluginsDir
  File "/oname=$PLUGINSDIR\own.files" "{{own_list_source}}"
  Call RefuseLinksInTarget
  Call RemoveEarlierInstalls
  ; Looked at once an earlier install elsewhere is gone, with what it made above its folder.
  StrCpy $InstDirExisted 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $InstDirExisted 1
  ${Else}
    Call FindCreatedParent
  ${EndIf}
  ; What an earlier install into this folder put there and this version dropped goes first; what
  ; this version still has is written again below, and a user's file stays.
  Call KeepFilesOfOtherProducts
  Call RemoveEarlierOfThisFolder
  DeleteRegKey HKCU "${KEPTKEY}"
  Call DeleteListsOfProduct
  Call ProtectCreatedFolder
  ClearErrors
  SetOutPath "$INSTDIR"
{{file_entries}}
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; A folder or file that cannot be written asks Abort, Retry or Ignore, and a silent run answers
  ; Ignore: the error flag is then all that is left of it. Nothing may name a program that is not
  ; there, so the install ends here, before the shortcuts and the entry (exit code 2 under /S).
  ${If} ${Errors}
    DetailPrint "$(BrisoletWriteFailedDetail)"
    MessageBox MB_ICONSTOP "$(BrisoletWriteFailed)" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  CreateDirectory "$SMPROGRAMS\${PRODUCTNAME}"
  CreateShortCut "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk" "$INSTDIR\{{main_exe}}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayName" "${DISPLAYNAME}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayVersion" "${PRODUCTVERSION}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\{{main_exe}}"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr SHCTX "${UNINSTKEY}" "Publisher" "${APPID}"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallScope" "${INSTALLSCOPE}"
  WriteRegDWORD SHCTX "${UNINSTKEY}" "UninstallerCarriesList" 1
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
    !insertmacro RemoveFileTypes
    Delete "$DESKTOP\${PRODUCTNAME}.lnk"
    Delete "$SMPROGRAMS\${PRODUCTNAME}\${PRODUCTNAME}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCTNAME}"
  ${EndIf}
  ; What this build installed, as the uninstaller carries it: the lists in the folder may have
  ; been written by anyone who may write there.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\own.files" "{{own_list_source}}"
  Call un.KeepFilesOfOtherProducts
  StrCpy $R0 "$PLUGINSDIR\own.files"
  Call un.RemoveListed
  DeleteRegKey HKCU "${KEPTKEY}"
  Call un.DeleteListsOfProduct
  StrCpy $R2 "${UNINSTALLER}"
  Call un.IsLinkFree
  ${If} $R3 = 1
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  StrCpy $R2 ""
  Call un.IsLinkFree
  ${If} $R3 = 1
    RMDir "$INSTDIR"
  ${EndIf}
  ${If} $OwnsEntry = 1
    ReadRegStr $R6 SHCTX "${UNINSTKEY}" "CreatedParentFolder"
    StrCpy $R5 $INSTDIR
    Call un.RemoveCreatedParents
    DeleteRegKey SHCTX "${UNINSTKEY}"
  ${EndIf}
SectionEnd

; Windows installer for Vorlen. scripts/package.sh runs makensis with:
;   /DVERSION=x.y.z   /DSTAGE=folder holding Vorlen.vst3, Vorlen.exe,
;   [Vorlen.clap], LICENSE.txt, icon.ico and the factory presets in
;   "VST3 Presets\Mervo\Vorlen"   /DOUTFILE=installer path
; Silent install and uninstall: /S.

; A 64-bit installer: the plug-ins are 64-bit only, and it runs where they do.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Vorlen"
!define PUBLISHER "Mervo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE}\icon.ico"
!define MUI_UNICON "${STAGE}\icon.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ; 64-bit registry and folders: hosts look for the plug-ins there.
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Vorlen" SecMain
    SectionIn RO

    ; The VST3 bundle where every host looks for it.
    RMDir /r "$COMMONFILES64\VST3\Vorlen.vst3"
    SetOutPath "$COMMONFILES64\VST3\Vorlen.vst3"
    File /r "${STAGE}\Vorlen.vst3\*.*"

    ; The factory presets for every user, where VST3 hosts look for them
    ; (%PROGRAMDATA%\VST3 Presets\<vendor>\<plug-in>).
    RMDir /r "$APPDATA\VST3 Presets\Mervo\Vorlen"
    SetOutPath "$APPDATA\VST3 Presets\Mervo\Vorlen"
    File "${STAGE}\VST3 Presets\Mervo\Vorlen\*.vstpreset"

!ifdef HAVE_CLAP
    SetOutPath "$COMMONFILES64\CLAP"
    File "${STAGE}\Vorlen.clap"
!endif

    SetOutPath "$INSTDIR"
    File "${STAGE}\Vorlen.exe"
    File "${STAGE}\LICENSE.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Vorlen.exe" "" "$INSTDIR\Vorlen.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://vorlen.mervo.audio"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Vorlen.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\Vorlen.vst3"
    ; The shared plug-in folders stay unless they are empty.
    RMDir "$COMMONFILES64\VST3"
    Delete "$COMMONFILES64\CLAP\Vorlen.clap"
    RMDir "$COMMONFILES64\CLAP"
    RMDir /r "$APPDATA\VST3 Presets\Mervo\Vorlen"
    RMDir "$APPDATA\VST3 Presets\Mervo"
    RMDir "$APPDATA\VST3 Presets"

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\Vorlen.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

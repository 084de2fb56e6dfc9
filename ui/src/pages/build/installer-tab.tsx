import { Button, ComboBox, Input, ListBox, Slider } from "@heroui/react";
import type { Key } from "react-aria-components";
import type { BuildCenter } from "../../build-center/build-center";
import { configDirOf, type NsisOptionsState } from "../../build-center/build-config";
import { openDialog, type OpenDialogOptions } from "../../platform";
import { ChoiceSelect, FieldGroup, HintLines, KitCheckbox, PathField, TextInput, TwoColumns } from "./fields";
import { FileAssociationEditor } from "./file-association-editor";
import {
  COMPRESSION_HINTS,
  exclusionChoices,
  INSTALL_SCOPE_HINTS,
  INSTALL_SCOPES,
  installButtonText,
  matchingVersions,
  WEBVIEW2_MODES,
  withAppDir,
  withMainExe,
  withWebview2,
  type InstallerMarks,
} from "./installer-form";
import { LanguageSelector } from "./language-selector";

// Only a single chosen path is taken; a cancelled or failed dialog changes nothing. The dialog
// starts at the field's current path when it holds one, else at `otherwise` when given (the window
// starts a dialog given no path at all in the home folder).
async function pickOne(options: OpenDialogOptions, current: string, otherwise = ""): Promise<string | null> {
  const start = current || otherwise;
  const chosen = await openDialog({ multiple: false, ...options, ...(start ? { defaultPath: start } : {}) }).catch(
    () => null,
  );
  return typeof chosen === "string" ? chosen : null;
}

const keyText = (key: Key | null) => (key === null ? null : String(key));

export function InstallerTab({ bc, marks, onBuild }: { bc: BuildCenter; marks: InstallerMarks; onBuild: () => void }) {
  const o = bc.nsisOptions;
  const update = (change: (previous: NsisOptionsState) => NsisOptionsState) => bc.setNsisOptions(change);
  const set = <K extends keyof NsisOptionsState>(key: K, value: NsisOptionsState[K]) => update((p) => ({ ...p, [key]: value }));
  const follow = o.versionMode === "follow";
  const mode = o.webview2?.mode ?? "";

  const chooseAppDir = async () => {
    const path = await pickOne({ title: "选择应用目录", directory: true }, o.appDir);
    if (path === null) return;
    update((p) => withAppDir(p, path));
    void bc.scanAppDir(path);
  };
  const chooseIcon = async () => {
    const path = await pickOne(
      { title: "选择应用图标", directory: false, filters: [{ name: "图标文件", extensions: ["ico"] }] },
      o.iconPath,
      configDirOf(bc.configPath),
    );
    if (path !== null) set("iconPath", path);
  };
  const chooseOutputDir = async () => {
    const path = await pickOne({ title: "选择输出目录", directory: true }, o.outputDir);
    if (path !== null) set("outputDir", path);
  };

  return (
    <>
      <PathField
        label="应用目录"
        inputLabel="应用目录"
        error={marks.appDir && "请指定应用目录"}
        onBrowse={() => void chooseAppDir()}
        placeholder="例如: D:/myapp/dist"
        value={o.appDir}
        onChange={(v) => set("appDir", v)}
      />
      <TwoColumns>
        <FieldGroup label="主程序" error={marks.mainExe && "请选择主程序"}>
          <ChoiceSelect
            label="主程序"
            isInvalid={Boolean(marks.mainExe)}
            isDisabled={bc.scannedExeFiles.length === 0}
            placeholder={bc.scannedExeFiles.length > 0 ? "选择主程序" : "请先选择应用目录"}
            choices={bc.scannedExeFiles.map((exe) => ({ key: exe, label: exe, textValue: exe }))}
            value={o.mainExe || null}
            onChange={(exe) => update((p) => withMainExe(p, exe))}
          />
        </FieldGroup>
        <FieldGroup label="应用唯一标识符（与Velloram初始化时参数5一致）" error={marks.appId && "请填写应用标识符"}>
          <TextInput label="应用唯一标识符" placeholder="例如: com.example.myapp" value={o.appId} onChange={(v) => set("appId", v)} />
        </FieldGroup>
      </TwoColumns>
      <div className="field-group">
        <label className="field-label">排除文件（可选）</label>
        <LanguageSelector
          value={o.excludeFiles ?? []}
          onChange={(files) => set("excludeFiles", files)}
          items={exclusionChoices(bc.scannedAllFiles, o.mainExe)}
          placeholder="选择要排除的文件或目录..."
          searchPlaceholder="搜索文件..."
        />
      </div>
      <TwoColumns>
        <FieldGroup label="应用名称" error={marks.appName && "请填写应用名称"}>
          <TextInput label="应用名称" placeholder="例如: 我的应用" value={o.appName} onChange={(v) => set("appName", v)} />
        </FieldGroup>
        <div className="field-group">
          <label className="field-label">应用版本号</label>
          <div className="version-mode-segmented">
            <button
              type="button"
              className={follow ? "version-mode-btn active" : "version-mode-btn"}
              onClick={() => set("versionMode", "follow")}
            >
              跟随主程序版本
            </button>
            <button
              type="button"
              className={follow ? "version-mode-btn" : "version-mode-btn active"}
              onClick={() => set("versionMode", "custom")}
            >
              自定义版本
            </button>
          </div>
          <div className={marks.appVersion ? "field-row field-row--error" : "field-row"}>
            <TextInput
              label="应用版本号"
              placeholder={follow ? "自动从主程序读取" : "例如: 1.0.0"}
              value={o.appVersion}
              disabled={follow}
              onChange={(v) => set("appVersion", v)}
            />
          </div>
          {marks.appVersion ? <div className="field-error-msg">请填写应用版本号</div> : null}
        </div>
      </TwoColumns>
      <TwoColumns>
        <FieldGroup label="压缩级别" hint={<HintLines lines={COMPRESSION_HINTS} />}>
          <Slider
            className="compression-slider"
            aria-label="压缩级别"
            minValue={1}
            maxValue={5}
            step={1}
            value={o.compressionLevel}
            onChange={(value) => set("compressionLevel", Array.isArray(value) ? value[0] : value)}
          >
            <div className="slider-header">
              <span className="slider-label-start">zlib</span>
              <Slider.Output className="slider-output" />
              <span className="slider-label-end">lzma/solid</span>
            </div>
            <Slider.Track className="slider-track">
              <Slider.Fill className="slider-fill" />
              <Slider.Thumb className="slider-thumb" />
            </Slider.Track>
          </Slider>
        </FieldGroup>
        <div className="field-group">
          <label className="field-label">选项</label>
          <div className="checkbox-group">
            <KitCheckbox
              label="创建桌面快捷方式"
              checked={o.createDesktopShortcut}
              onChange={(v) => set("createDesktopShortcut", v)}
            />
          </div>
        </div>
      </TwoColumns>
      <TwoColumns>
        <FieldGroup label="安装方式" hint={<HintLines lines={INSTALL_SCOPE_HINTS} />}>
          <ChoiceSelect
            label="安装方式"
            placeholder="选择安装方式"
            choices={INSTALL_SCOPES}
            value={o.installScope}
            onChange={(v) => set("installScope", v)}
          />
        </FieldGroup>
        <PathField
          label="应用图标（.ico，可选）"
          inputLabel="应用图标"
          onBrowse={() => void chooseIcon()}
          placeholder="例如: D:/myapp/icon.ico"
          value={o.iconPath}
          onChange={(v) => set("iconPath", v)}
        />
      </TwoColumns>
      <PathField
        label="输出目录"
        inputLabel="输出目录"
        error={marks.outputDir && "请指定输出目录"}
        onBrowse={() => void chooseOutputDir()}
        placeholder="例如: D:/myapp/dist"
        value={o.outputDir}
        onChange={(v) => set("outputDir", v)}
      />
      <div className="field-group">
        <label className="field-label">安装语言</label>
        <LanguageSelector value={o.languages ?? []} onChange={(ids) => set("languages", ids)} />
      </div>
      <FileAssociationEditor associations={o.fileAssociations ?? []} onChange={(list) => set("fileAssociations", list)} />
      <TwoColumns>
        <div className="field-group">
          <label className="field-label">WebView2 运行时（如果系统未安装，将自动安装）</label>
          <ChoiceSelect
            label="WebView2 运行时"
            placeholder="选择 WebView2 模式"
            choices={WEBVIEW2_MODES}
            value={mode}
            onChange={(v) => update((p) => withWebview2(p, "mode", v))}
          />
          {mode === "offlineInstaller" ? <div className="nsis-webview2-hint">离线模式将增加约 127MB 安装包体积</div> : null}
        </div>
        {mode !== "skip" ? (
          <div className="field-group">
            <label className="field-label">最低版本（可选）</label>
            <MinVersionBox
              value={o.webview2?.minVersion ?? ""}
              versions={bc.webview2Versions}
              loading={bc.webview2VersionsLoading}
              onChange={(v) => update((p) => withWebview2(p, "minVersion", v))}
            />
          </div>
        ) : (
          <div />
        )}
      </TwoColumns>
      <div className="build-tab-actions">
        <Button variant="primary" isDisabled={bc.packing || bc.signing || bc.nsisBuilding} onPress={onBuild}>
          {installButtonText(bc.nsisBuilding)}
        </Button>
      </div>
    </>
  );
}

// A typed version stays as typed; the list narrows to the versions containing the text.
function MinVersionBox({
  value,
  versions,
  loading,
  onChange,
}: {
  value: string;
  versions: readonly string[];
  loading: boolean;
  onChange: (value: string) => void;
}) {
  const shown = matchingVersions(versions, value);
  return (
    <ComboBox
      className="nsis-select"
      aria-label="最低版本"
      allowsCustomValue
      menuTrigger="focus"
      inputValue={value}
      onInputChange={onChange}
      onSelectionChange={(key) => {
        const text = keyText(key);
        if (text !== null) onChange(text);
      }}
      defaultFilter={() => true}
    >
      <ComboBox.InputGroup>
        <Input placeholder={loading ? "加载中..." : "输入或选择版本"} />
        <ComboBox.Trigger />
      </ComboBox.InputGroup>
      <ComboBox.Popover>
        <ListBox>
          {shown.map((v) => (
            <ListBox.Item key={v} id={v} textValue={v}>
              {v}
              <ListBox.ItemIndicator />
            </ListBox.Item>
          ))}
        </ListBox>
      </ComboBox.Popover>
    </ComboBox>
  );
}

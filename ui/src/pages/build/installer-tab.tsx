import { memo, useCallback, useMemo } from "react";
import { Button, ComboBox, Input, ListBox, Slider } from "@heroui/react";
import type { Key } from "react-aria-components";
import { configDirOf, type NsisOptionsState } from "../../build-center/build-config";
import { useBuildCenterActions, useBuildCenterSource, useBuildCenterValue } from "../../build-center/use-build-center";
import { openDialog, type OpenDialogOptions } from "../../platform";
import { ChoiceSelect, FieldGroup, HintLines, KitCheckbox, PathField, StoreTextInput, TwoColumns, type Choice, type TextOf } from "./fields";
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

// One list for every absent list of the record, so that a field reading it draws only when it changes.
const NO_ENTRIES: never[] = [];
const COMPRESSION_HINT = <HintLines lines={COMPRESSION_HINTS} />;
const INSTALL_SCOPE_HINT = <HintLines lines={INSTALL_SCOPE_HINTS} />;

type OptionKey = keyof NsisOptionsState;

function useOption<K extends OptionKey>(key: K): NsisOptionsState[K] {
  return useBuildCenterValue((s) => s.nsisOptions[key]);
}

// The text options' selectors, made once, for the text boxes that follow them.
const TEXT_OPTIONS = ["appDir", "iconPath", "outputDir", "appId", "appName", "appVersion"] as const;
const OPTION_TEXTS = Object.fromEntries(TEXT_OPTIONS.map((key) => [key, (s) => s.nsisOptions[key]])) as Record<
  (typeof TEXT_OPTIONS)[number],
  TextOf
>;

/** Sets one key of the latest installer options; the same function as long as the key. */
function useOptionSetter<K extends OptionKey>(key: K): (value: NsisOptionsState[K]) => void {
  const actions = useBuildCenterActions();
  return useCallback((value) => actions.setNsisOptions((p) => ({ ...p, [key]: value })), [actions, key]);
}

// The tab draws again only when a mark changes, and then each field only if its own mark did.
// Each field reads its own values from the controller, so a keystroke draws the field it went
// into and nothing else.
export const InstallerTab = memo(function InstallerTab({ marks, onBuild }: { marks: InstallerMarks; onBuild: () => void }) {
  const source = useBuildCenterSource();
  const { actions } = source;

  const chooseAppDir = useCallback(async () => {
    const path = await pickOne({ title: "选择应用目录", directory: true }, source.getState().nsisOptions.appDir);
    if (path === null) return;
    actions.setNsisOptions((p) => withAppDir(p, path));
    void actions.scanAppDir(path);
  }, [source, actions]);
  const chooseIcon = useCallback(async () => {
    const path = await pickOne(
      { title: "选择应用图标", directory: false, filters: [{ name: "图标文件", extensions: ["ico"] }] },
      source.getState().nsisOptions.iconPath,
      configDirOf(source.getState().configPath),
    );
    if (path !== null) actions.setNsisOptions((p) => ({ ...p, iconPath: path }));
  }, [source, actions]);
  const chooseOutputDir = useCallback(async () => {
    const path = await pickOne({ title: "选择输出目录", directory: true }, source.getState().nsisOptions.outputDir);
    if (path !== null) actions.setNsisOptions((p) => ({ ...p, outputDir: path }));
  }, [source, actions]);

  return (
    <>
      <OptionPathField
        option="appDir"
        label="应用目录"
        inputLabel="应用目录"
        error={marks.appDir && "请指定应用目录"}
        onBrowse={chooseAppDir}
        placeholder="例如: D:/myapp/dist"
      />
      <TwoColumns>
        <MainExeField marked={Boolean(marks.mainExe)} />
        <FieldGroup label="应用唯一标识符（与Velloram初始化时参数5一致）" error={marks.appId && "请填写应用标识符"}>
          <OptionTextInput option="appId" label="应用唯一标识符" placeholder="例如: com.example.myapp" />
        </FieldGroup>
      </TwoColumns>
      <div className="field-group">
        <label className="field-label">排除文件（可选）</label>
        <ExcludeFilesSelector />
      </div>
      <TwoColumns>
        <FieldGroup label="应用名称" error={marks.appName && "请填写应用名称"}>
          <OptionTextInput option="appName" label="应用名称" placeholder="例如: 我的应用" />
        </FieldGroup>
        <VersionField marked={Boolean(marks.appVersion)} />
      </TwoColumns>
      <TwoColumns>
        <FieldGroup label="压缩级别" hint={COMPRESSION_HINT}>
          <CompressionSlider />
        </FieldGroup>
        <div className="field-group">
          <label className="field-label">选项</label>
          <div className="checkbox-group">
            <DesktopShortcutCheckbox />
          </div>
        </div>
      </TwoColumns>
      <TwoColumns>
        <FieldGroup label="安装方式" hint={INSTALL_SCOPE_HINT}>
          <InstallScopeSelect />
        </FieldGroup>
        <OptionPathField
          option="iconPath"
          label="应用图标（.ico，可选）"
          inputLabel="应用图标"
          onBrowse={chooseIcon}
          placeholder="例如: D:/myapp/icon.ico"
        />
      </TwoColumns>
      <OptionPathField
        option="outputDir"
        label="输出目录"
        inputLabel="输出目录"
        error={marks.outputDir && "请指定输出目录"}
        onBrowse={chooseOutputDir}
        placeholder="例如: D:/myapp/dist"
      />
      <div className="field-group">
        <label className="field-label">安装语言</label>
        <LanguagesSelector />
      </div>
      <FileAssociations />
      <Webview2Fields />
      <BuildButton onBuild={onBuild} />
    </>
  );
});

const OptionPathField = memo(function OptionPathField({
  option,
  onBrowse,
  ...field
}: {
  option: "appDir" | "iconPath" | "outputDir";
  label: string;
  inputLabel: string;
  error?: string | false;
  onBrowse: () => Promise<void>;
  placeholder: string;
}) {
  const onChange = useOptionSetter(option);
  const browse = useCallback(() => void onBrowse(), [onBrowse]);
  return <PathField {...field} onBrowse={browse} text={OPTION_TEXTS[option]} onChange={onChange} />;
});

const OptionTextInput = memo(function OptionTextInput({ option, label, placeholder }: { option: "appId" | "appName"; label: string; placeholder: string }) {
  const onChange = useOptionSetter(option);
  return <StoreTextInput label={label} placeholder={placeholder} text={OPTION_TEXTS[option]} onChange={onChange} />;
});

const MainExeField = memo(function MainExeField({ marked }: { marked: boolean }) {
  const actions = useBuildCenterActions();
  const exeFiles = useBuildCenterValue((s) => s.scannedExeFiles);
  const mainExe = useOption("mainExe");
  const choices = useMemo<Choice[]>(() => exeFiles.map((exe) => ({ key: exe, label: exe, textValue: exe })), [exeFiles]);
  const choose = useCallback((exe: string) => actions.setNsisOptions((p) => withMainExe(p, exe)), [actions]);
  return (
    <FieldGroup label="主程序" error={marked && "请选择主程序"}>
      <ChoiceSelect
        label="主程序"
        isInvalid={marked}
        isDisabled={exeFiles.length === 0}
        placeholder={exeFiles.length > 0 ? "选择主程序" : "请先选择应用目录"}
        choices={choices}
        value={mainExe || null}
        onChange={choose}
      />
    </FieldGroup>
  );
});

const ExcludeFilesSelector = memo(function ExcludeFilesSelector() {
  const excludeFiles = useBuildCenterValue((s) => s.nsisOptions.excludeFiles ?? NO_ENTRIES);
  const allFiles = useBuildCenterValue((s) => s.scannedAllFiles);
  const mainExe = useOption("mainExe");
  const items = useMemo(() => exclusionChoices(allFiles, mainExe), [allFiles, mainExe]);
  const onChange = useOptionSetter("excludeFiles");
  return (
    <LanguageSelector
      value={excludeFiles}
      onChange={onChange}
      items={items}
      placeholder="选择要排除的文件或目录..."
      searchPlaceholder="搜索文件..."
    />
  );
});

const VersionField = memo(function VersionField({ marked }: { marked: boolean }) {
  const follow = useBuildCenterValue((s) => s.nsisOptions.versionMode === "follow");
  const setMode = useOptionSetter("versionMode");
  const onChange = useOptionSetter("appVersion");
  const followMain = useCallback(() => setMode("follow"), [setMode]);
  const custom = useCallback(() => setMode("custom"), [setMode]);
  return (
    <div className="field-group">
      <label className="field-label">应用版本号</label>
      <div className="version-mode-segmented">
        <button type="button" className={follow ? "version-mode-btn active" : "version-mode-btn"} onClick={followMain}>
          跟随主程序版本
        </button>
        <button type="button" className={follow ? "version-mode-btn" : "version-mode-btn active"} onClick={custom}>
          自定义版本
        </button>
      </div>
      <div className={marked ? "field-row field-row--error" : "field-row"}>
        <StoreTextInput
          label="应用版本号"
          placeholder={follow ? "自动从主程序读取" : "例如: 1.0.0"}
          text={OPTION_TEXTS.appVersion}
          disabled={follow}
          onChange={onChange}
        />
      </div>
      {marked ? <div className="field-error-msg">请填写应用版本号</div> : null}
    </div>
  );
});

const CompressionSlider = memo(function CompressionSlider() {
  const level = useOption("compressionLevel");
  const setLevel = useOptionSetter("compressionLevel");
  const onChange = useCallback((value: number | number[]) => setLevel(Array.isArray(value) ? value[0] : value), [setLevel]);
  return (
    <Slider className="compression-slider" aria-label="压缩级别" minValue={1} maxValue={5} step={1} value={level} onChange={onChange}>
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
  );
});

const DesktopShortcutCheckbox = memo(function DesktopShortcutCheckbox() {
  const checked = useOption("createDesktopShortcut");
  const onChange = useOptionSetter("createDesktopShortcut");
  return <KitCheckbox label="创建桌面快捷方式" checked={checked} onChange={onChange} />;
});

const InstallScopeSelect = memo(function InstallScopeSelect() {
  const scope = useOption("installScope");
  const onChange = useOptionSetter("installScope");
  return <ChoiceSelect label="安装方式" placeholder="选择安装方式" choices={INSTALL_SCOPES} value={scope} onChange={onChange} />;
});

const LanguagesSelector = memo(function LanguagesSelector() {
  const languages = useBuildCenterValue((s) => s.nsisOptions.languages ?? NO_ENTRIES);
  const onChange = useOptionSetter("languages");
  return <LanguageSelector value={languages} onChange={onChange} />;
});

const FileAssociations = memo(function FileAssociations() {
  const associations = useBuildCenterValue((s) => s.nsisOptions.fileAssociations ?? NO_ENTRIES);
  const onChange = useOptionSetter("fileAssociations");
  return <FileAssociationEditor associations={associations} onChange={onChange} />;
});

const Webview2Fields = memo(function Webview2Fields() {
  const actions = useBuildCenterActions();
  const mode = useBuildCenterValue((s) => s.nsisOptions.webview2?.mode ?? "");
  const setMode = useCallback((value: string) => actions.setNsisOptions((p) => withWebview2(p, "mode", value)), [actions]);
  return (
    <TwoColumns>
      <div className="field-group">
        <label className="field-label">WebView2 运行时（如果系统未安装，将自动安装）</label>
        <ChoiceSelect label="WebView2 运行时" placeholder="选择 WebView2 模式" choices={WEBVIEW2_MODES} value={mode} onChange={setMode} />
        {mode === "offlineInstaller" ? <div className="nsis-webview2-hint">离线模式将增加约 127MB 安装包体积</div> : null}
      </div>
      {mode !== "skip" ? (
        <div className="field-group">
          <label className="field-label">最低版本（可选）</label>
          <MinVersionField />
        </div>
      ) : (
        <div />
      )}
    </TwoColumns>
  );
});

const MinVersionField = memo(function MinVersionField() {
  const actions = useBuildCenterActions();
  const value = useBuildCenterValue((s) => s.nsisOptions.webview2?.minVersion ?? "");
  const versions = useBuildCenterValue((s) => s.webview2Versions);
  const loading = useBuildCenterValue((s) => s.webview2VersionsLoading);
  const onChange = useCallback((text: string) => actions.setNsisOptions((p) => withWebview2(p, "minVersion", text)), [actions]);
  return <MinVersionBox value={value} versions={versions} loading={loading} onChange={onChange} />;
});

const BuildButton = memo(function BuildButton({ onBuild }: { onBuild: () => void }) {
  const nsisBuilding = useBuildCenterValue((s) => s.nsisBuilding);
  const busy = useBuildCenterValue((s) => s.packing || s.signing || s.nsisBuilding);
  return (
    <div className="build-tab-actions">
      <Button variant="primary" isDisabled={busy} onPress={onBuild}>
        {installButtonText(nsisBuilding)}
      </Button>
    </div>
  );
});

// A typed version stays as typed; the list narrows to the versions containing the text.
const MinVersionBox = memo(function MinVersionBox({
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
  const shown = useMemo(() => matchingVersions(versions, value), [versions, value]);
  const onSelectionChange = useCallback(
    (key: Key | null) => {
      const text = keyText(key);
      if (text !== null) onChange(text);
    },
    [onChange],
  );
  return (
    <ComboBox
      className="nsis-select"
      aria-label="最低版本"
      allowsCustomValue
      menuTrigger="focus"
      inputValue={value}
      onInputChange={onChange}
      onSelectionChange={onSelectionChange}
      defaultFilter={acceptAll}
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
});

// The list is narrowed by matchingVersions; the combo box's own filter lets everything through.
const acceptAll = () => true;

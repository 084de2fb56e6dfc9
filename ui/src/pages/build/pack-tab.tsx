import { memo, useCallback, useMemo } from "react";
import { Button } from "@heroui/react";
import type { BuildCenterState, CertificateEntry } from "../../build-center/build-center";
import { useBuildCenterActions, useBuildCenterValue } from "../../build-center/use-build-center";
import { ChoiceSelect, FieldGroup, KitCheckbox, PathField, StoreTextArea, TextInput, TwoColumns, type Choice, type TextOf } from "./fields";
import {
  certificateChoiceText,
  certificateChoiceTextValue,
  certificateSelectDisabled,
  certificateStatusText,
  isBusy,
  isSigningMode,
  packButtonText,
  selectedCertificate,
  syncButtonDisabled,
  type PackMarks,
} from "./pack-form";

// The list widget needs a non-empty key; the empty certificate id means "no certificate".
const NO_CERTIFICATE = "__no_certificate__";

function certificateChoices(certificates: readonly CertificateEntry[]): Choice[] {
  return [
    { key: NO_CERTIFICATE, label: "不使用证书（仅混淆打包）", textValue: "不使用证书（仅混淆打包）" },
    ...certificates.map((c) => ({
      key: c.certificateId,
      label: certificateChoiceText(c),
      textValue: certificateChoiceTextValue(c),
      ariaLabel: certificateChoiceTextValue(c),
    })),
  ];
}

// The tab draws again only when a mark changes, and then each field only if its own mark did.
// Each field reads its own values from the controller, so a keystroke draws the field it went
// into and nothing else.
export const PackTab = memo(function PackTab({ marks, onPack }: { marks: PackMarks; onPack: () => void }) {
  return (
    <>
      <SourceDirField error={marks.sourceDir && "请填写源目录路径"} />
      <OutputFileField error={marks.outputFile && "请填写输出文件路径"} />
      <CertificateField />
      <CertificateDetails />
      <UnpackRulesField />
      <div className="checkbox-group">
        <StateCheckbox label="按路径排序（可复现构建）" flag="sortByPath" />
        <StateCheckbox label="包含隐藏文件" flag="includeHidden" />
        <StateCheckbox label="跟随符号链接" flag="followSymlinks" />
      </div>
      <PackButton onPack={onPack} />
    </>
  );
});

const sourceDirOf: TextOf = (s) => s.sourceDir;
const outputFileOf: TextOf = (s) => s.outputFile;
const unpackPatternsOf: TextOf = (s) => s.unpackPatternInput;

const SourceDirField = memo(function SourceDirField({ error }: { error: string | false }) {
  const actions = useBuildCenterActions();
  const browse = useCallback(() => void actions.pickSourceDir(), [actions]);
  return (
    <PathField
      label="源目录（Web 构建产物）"
      inputLabel="源目录"
      error={error}
      onBrowse={browse}
      placeholder="例如: D:/projects/my-web-app/build"
      text={sourceDirOf}
      onChange={actions.setSourceDir}
    />
  );
});

const OutputFileField = memo(function OutputFileField({ error }: { error: string | false }) {
  const actions = useBuildCenterActions();
  const browse = useCallback(() => void actions.pickOutputFile(), [actions]);
  return (
    <PathField
      label="输出路径（.zemo）"
      inputLabel="输出路径"
      error={error}
      buttonText="选择"
      onBrowse={browse}
      placeholder="例如: D:/Games/Velloram/resources/app.zemo"
      text={outputFileOf}
      onChange={actions.setOutputFile}
    />
  );
});

const CertificateField = memo(function CertificateField() {
  const actions = useBuildCenterActions();
  const accessToken = useBuildCenterValue((s) => s.accessToken);
  const signing = useBuildCenterValue((s) => s.signing);
  const certLoading = useBuildCenterValue((s) => s.certLoading);
  const certificates = useBuildCenterValue((s) => s.certificates);
  const selectedCertId = useBuildCenterValue((s) => s.selectedCertId);
  const choices = useMemo(() => certificateChoices(certificates), [certificates]);
  const sync = useCallback(() => void actions.loadCertificates(true), [actions]);
  const choose = useCallback((key: string) => actions.setSelectedCertId(key === NO_CERTIFICATE ? "" : key), [actions]);
  return (
    <FieldGroup
      label="远程签名证书"
      button={
        <Button className="build-btn" variant="tertiary" isDisabled={syncButtonDisabled(accessToken, signing)} onPress={sync}>
          同步
        </Button>
      }
    >
      <ChoiceSelect
        className="build-select"
        label="远程签名证书"
        placeholder={accessToken ? "选择证书" : "请先登录"}
        isDisabled={certificateSelectDisabled(accessToken, certLoading, certificates)}
        choices={choices}
        value={selectedCertId === "" ? NO_CERTIFICATE : selectedCertId}
        onChange={choose}
      />
    </FieldGroup>
  );
});

const CertificateDetails = memo(function CertificateDetails() {
  const cert = useBuildCenterValue((s) => selectedCertificate(s.certificates, s.selectedCertId));
  if (!cert) return null;
  return (
    <>
      <TwoColumns>
        <ReadOnlyField label="应用名称" value={cert.appName ?? ""} />
        <ReadOnlyField label="App ID" value={cert.appId ?? ""} />
      </TwoColumns>
      <TwoColumns>
        <ReadOnlyField label="主程序" value={cert.mainExe ?? "未绑定"} />
        <ReadOnlyField label="证书状态" value={certificateStatusText(cert)} />
      </TwoColumns>
    </>
  );
});

const UnpackRulesField = memo(function UnpackRulesField() {
  const actions = useBuildCenterActions();
  return (
    <FieldGroup label="Unpack 规则（换行或逗号分隔）">
      <StoreTextArea
        label="Unpack 规则"
        rows={3}
        placeholder={"**/*.node\n**/*.dll"}
        text={unpackPatternsOf}
        onChange={actions.setUnpackPatternInput}
      />
    </FieldGroup>
  );
});

type PackFlag = "sortByPath" | "includeHidden" | "followSymlinks";
const FLAG_SETTERS = {
  sortByPath: "setSortByPath",
  includeHidden: "setIncludeHidden",
  followSymlinks: "setFollowSymlinks",
} as const satisfies Record<PackFlag, string>;

const StateCheckbox = memo(function StateCheckbox({ label, flag }: { label: string; flag: PackFlag }) {
  const actions = useBuildCenterActions();
  const checked = useBuildCenterValue((s) => s[flag]);
  return <KitCheckbox label={label} checked={checked} onChange={actions[FLAG_SETTERS[flag]]} />;
});

const packButtonOf = (s: BuildCenterState) => packButtonText(s, isSigningMode(s.certificates, s.selectedCertId));

const PackButton = memo(function PackButton({ onPack }: { onPack: () => void }) {
  const text = useBuildCenterValue(packButtonOf);
  const busy = useBuildCenterValue(isBusy);
  return (
    <div className="build-tab-actions">
      <Button variant="primary" isDisabled={busy} onPress={onPack}>
        {text}
      </Button>
    </div>
  );
});

const ReadOnlyField = memo(function ReadOnlyField({ label, value }: { label: string; value: string }) {
  return (
    <FieldGroup label={label}>
      <TextInput label={label} value={value} readOnly />
    </FieldGroup>
  );
});

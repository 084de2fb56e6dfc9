import { Button, TextArea } from "@heroui/react";
import type { BuildCenter, CertificateEntry } from "../../build-center/build-center";
import { ChoiceSelect, FieldGroup, KitCheckbox, PathField, TextInput, TwoColumns, type Choice } from "./fields";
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

export function PackTab({ bc, marks, onPack }: { bc: BuildCenter; marks: PackMarks; onPack: () => void }) {
  const cert = selectedCertificate(bc.certificates, bc.selectedCertId);
  const signingMode = isSigningMode(bc.certificates, bc.selectedCertId);
  const busy = isBusy(bc);

  return (
    <>
      <PathField
        label="源目录（Web 构建产物）"
        inputLabel="源目录"
        error={marks.sourceDir && "请填写源目录路径"}
        onBrowse={() => void bc.pickSourceDir()}
        placeholder="例如: D:/projects/my-web-app/build"
        value={bc.sourceDir}
        onChange={bc.setSourceDir}
      />
      <PathField
        label="输出路径（.zemo）"
        inputLabel="输出路径"
        error={marks.outputFile && "请填写输出文件路径"}
        buttonText="选择"
        onBrowse={() => void bc.pickOutputFile()}
        placeholder="例如: D:/Games/Velloram/resources/app.zemo"
        value={bc.outputFile}
        onChange={bc.setOutputFile}
      />
      <FieldGroup
        label="远程签名证书"
        button={
          <Button className="build-btn" variant="tertiary" isDisabled={syncButtonDisabled(bc.accessToken, bc.signing)} onPress={() => void bc.loadCertificates(true)}>
            同步
          </Button>
        }
      >
        <ChoiceSelect
          className="build-select"
          label="远程签名证书"
          placeholder={bc.accessToken ? "选择证书" : "请先登录"}
          isDisabled={certificateSelectDisabled(bc.accessToken, bc.certLoading, bc.certificates)}
          choices={certificateChoices(bc.certificates)}
          value={bc.selectedCertId === "" ? NO_CERTIFICATE : bc.selectedCertId}
          onChange={(key) => bc.setSelectedCertId(key === NO_CERTIFICATE ? "" : key)}
        />
      </FieldGroup>
      {cert && (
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
      )}
      <FieldGroup label="Unpack 规则（换行或逗号分隔）">
        <TextArea
          className="build-textarea"
          aria-label="Unpack 规则"
          rows={3}
          placeholder={"**/*.node\n**/*.dll"}
          value={bc.unpackPatternInput}
          onChange={(e) => bc.setUnpackPatternInput(e.target.value)}
        />
      </FieldGroup>
      <div className="checkbox-group">
        <KitCheckbox label="按路径排序（可复现构建）" checked={bc.sortByPath} onChange={bc.setSortByPath} />
        <KitCheckbox label="包含隐藏文件" checked={bc.includeHidden} onChange={bc.setIncludeHidden} />
        <KitCheckbox label="跟随符号链接" checked={bc.followSymlinks} onChange={bc.setFollowSymlinks} />
      </div>
      <div className="build-tab-actions">
        <Button variant="primary" isDisabled={busy} onPress={onPack}>
          {packButtonText(bc, signingMode)}
        </Button>
      </div>
    </>
  );
}

function ReadOnlyField({ label, value }: { label: string; value: string }) {
  return (
    <FieldGroup label={label}>
      <TextInput label={label} value={value} readOnly />
    </FieldGroup>
  );
}

import { useEffect, useState } from "react";
import { Button, Card, Tabs, Tooltip } from "@heroui/react";
import type { BuildCenter } from "../../build-center/build-center";
import { LogDock } from "../../components/log-dock/log-dock";
import { showToast } from "../../components/toast-region";
import { clearFilledMarks, installerMarksOf, type InstallerMarks } from "./installer-form";
import { InstallerTab } from "./installer-tab";
import { anyMark, isBusy, isSigningMode, noPackMarks, packMarksOf, type PackMarks } from "./pack-form";
import { PackTab } from "./pack-tab";
import "./build-page.css";

const SAFETY_POINTS = [
  ["每包独立加密", " — 密钥随内容动态生成，不同包无法用同一密钥解密"],
  ["多层混淆防护", " — 非简单固定密钥，逆向难度显著高于明文 ASAR"],
  ["完整性校验", " — 自动检测文件是否被篡改或损坏"],
  ["非签名包也有混淆", " — 即使仅打包不签名，内容也会被混淆保护"],
] as const;

// The build centre: the entry page while no configuration file is open, else the configuration
// page with its packing and installer tabs. The page keeps only the missing-field marks; all
// values and actions belong to the controller.
export function BuildPage(bc: BuildCenter) {
  const [packMarks, setPackMarks] = useState<PackMarks>(noPackMarks);
  const [installerMarks, setInstallerMarks] = useState<InstallerMarks>({});

  // A mark clears once its field holds a value, whether typed or chosen in a dialog.
  useEffect(() => {
    setPackMarks((m) => {
      const next = { sourceDir: m.sourceDir && bc.sourceDir === "", outputFile: m.outputFile && bc.outputFile === "" };
      return next.sourceDir === m.sourceDir && next.outputFile === m.outputFile ? m : next;
    });
  }, [bc.sourceDir, bc.outputFile]);
  useEffect(() => {
    setInstallerMarks((m) => clearFilledMarks(m, bc.nsisOptions));
  }, [bc.nsisOptions]);

  // The file is saved silently before each run, so the run's settings are on disk even when the
  // run fails; the controller saves once more after a successful pack.
  const onPack = async () => {
    const marks = packMarksOf(bc.sourceDir, bc.outputFile);
    setPackMarks(marks);
    if (anyMark({ ...marks })) {
      showToast("warning", "请填写源目录和输出 zemo 文件路径");
      return;
    }
    await bc.saveCurrentConfig(false);
    if (isSigningMode(bc.certificates, bc.selectedCertId)) await bc.packAndSign();
    else await bc.packToZemo();
  };

  const onBuildInstaller = async () => {
    const pack = packMarksOf(bc.sourceDir, bc.outputFile);
    setPackMarks(pack);
    const installer = installerMarksOf(bc.nsisOptions);
    setInstallerMarks(installer);
    if (anyMark({ ...pack })) {
      showToast("warning", "请填写源目录和输出路径");
      return;
    }
    if (anyMark(installer)) {
      showToast("warning", "请填写安装包配置中的必填字段");
      return;
    }
    await bc.saveCurrentConfig(false);
    await bc.buildNsisInstaller();
  };

  const dock = (
    <LogDock
      logs={bc.logs}
      expanded={bc.logExpanded}
      onToggleExpanded={bc.onToggleLogExpanded}
      onClearLogs={bc.onClearLogs}
      isBuilding={isBusy(bc)}
    />
  );

  if (bc.configPath === "") {
    return (
      <div className="build-entry-wrap">
        <EntryPage bc={bc} />
        {dock}
      </div>
    );
  }

  return (
    <div className={bc.logExpanded ? "build-page with-log-expanded" : "build-page with-log-collapsed"}>
      <div className="config-bar">
        <div className="config-bar-head">
          <div className="config-meta-top">
            <Button isIconOnly size="sm" variant="tertiary" className="back-entry-btn" aria-label="返回引导页" onPress={bc.backToBuildEntry}>
              <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
                <path d="m15 18-6-6 6-6" />
              </svg>
            </Button>
            <span className="config-file-badge">JSON</span>
            <Tooltip delay={300}>
              <Tooltip.Trigger>
                <span className="config-file-name" tabIndex={0}>
                  {bc.configName}
                </span>
              </Tooltip.Trigger>
              <Tooltip.Content>{bc.configPath}</Tooltip.Content>
            </Tooltip>
          </div>
          <div className="config-actions">
            <Button size="sm" variant="tertiary" onPress={() => void bc.openConfigFile()}>
              打开其他配置
            </Button>
            <Button size="sm" variant="primary" onPress={() => void bc.saveCurrentConfig(true)}>
              保存配置
            </Button>
          </div>
        </div>
      </div>
      <div className="build-body">
        <Tabs className="build-tabs" defaultSelectedKey="pack">
          <Tabs.ListContainer>
            <Tabs.List className="build-tab-list" aria-label="构建类型">
              <Tabs.Tab className="build-tab" id="pack">
                资源打包
              </Tabs.Tab>
              <Tabs.Tab className="build-tab" id="nsis">
                安装包
              </Tabs.Tab>
            </Tabs.List>
          </Tabs.ListContainer>
          <Tabs.Panel className="build-tab-panel" id="pack">
            <div className="build-tab-content">
              <PackTab bc={bc} marks={packMarks} onPack={() => void onPack()} />
            </div>
          </Tabs.Panel>
          <Tabs.Panel className="build-tab-panel" id="nsis">
            <div className="build-tab-content">
              <InstallerTab bc={bc} marks={installerMarks} onBuild={() => void onBuildInstaller()} />
            </div>
          </Tabs.Panel>
        </Tabs>
      </div>
      {dock}
    </div>
  );
}

function EntryPage({ bc }: { bc: BuildCenter }) {
  return (
    <div className="build-setup">
      <div className="config-entry">
        <p className="subtext config-entry-subtext">先选择一个构建配置：新建配置或打开已有配置文件。</p>
        <div className="config-entry-actions">
          <Button variant="primary" onPress={() => void bc.createNewConfig()}>
            新建配置
          </Button>
          <Button variant="tertiary" onPress={() => void bc.openConfigFile()}>
            打开配置
          </Button>
        </div>
      </div>
      <Card className="recent-card scramble-safety-card">
        <Card.Header>
          <Card.Title className="scramble-safety-title">混淆保护说明</Card.Title>
        </Card.Header>
        <Card.Content>
          <ul className="scramble-safety-list">
            {SAFETY_POINTS.map(([term, text]) => (
              <li key={term}>
                <strong>{term}</strong>
                {text}
              </li>
            ))}
          </ul>
        </Card.Content>
      </Card>
      <Card className="recent-card">
        <Card.Header>
          <Card.Title>最近打开</Card.Title>
        </Card.Header>
        <Card.Content>
          {bc.recentConfigs.length === 0 ? (
            <span className="muted-text">暂无最近记录</span>
          ) : (
            bc.recentConfigs.map((entry) => (
              <div key={String(entry.path)} className="recent-item">
                <div className="recent-left">
                  <span className="recent-file-icon">JSON</span>
                  <div className="recent-meta">
                    <div className="recent-name">{String(entry.name ?? "")}</div>
                    <div className="recent-path muted-text">{String(entry.path)}</div>
                  </div>
                </div>
                <div className="recent-right">
                  <Button size="sm" variant="tertiary" className="recent-open-btn" onPress={() => void bc.openConfigFile(String(entry.path))}>
                    打开
                  </Button>
                </div>
              </div>
            ))
          )}
        </Card.Content>
      </Card>
    </div>
  );
}

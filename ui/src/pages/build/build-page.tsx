import { memo, useCallback, useEffect, useRef, useState } from "react";
import { Button, Card, Tabs, Tooltip } from "@heroui/react";
import type { BuildCenterSource } from "../../build-center/build-center";
import {
  BuildCenterProvider,
  useBuildCenterActions,
  useBuildCenterSource,
  useBuildCenterValue,
} from "../../build-center/use-build-center";
import { LogDock } from "../../components/log-dock/log-dock";
import { showToast } from "../../components/toast-region";
import { clearFilledMarks, installerMarksOf, type InstallerMarks } from "./installer-form";
import { InstallerTab } from "./installer-tab";
import {
  anyMark,
  clearFilledPackMarks,
  isBusy,
  isSigningMode,
  noPackMarks,
  packMarksOf,
  type PackMarks,
} from "./pack-form";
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
// values and actions belong to the controller, and each part of the page reads the values it
// shows from it, so a keystroke in a form draws that field alone.
export function BuildPage({ center }: { center: BuildCenterSource }) {
  return (
    <BuildCenterProvider value={center}>
      <BuildCentre />
    </BuildCenterProvider>
  );
}

const BuildCentre = memo(function BuildCentre() {
  const source = useBuildCenterSource();
  const configOpen = useBuildCenterValue((s) => s.configPath !== "");
  const [packMarks, setPackMarks] = useState<PackMarks>(noPackMarks);
  const [installerMarks, setInstallerMarks] = useState<InstallerMarks>({});

  // The marks as last set, ahead of the draw that shows them: a store change right after a
  // press must clear the new marks, not the old.
  const marks = useRef({ pack: packMarks, installer: installerMarks });
  const markPack = useCallback((next: PackMarks) => {
    marks.current.pack = next;
    setPackMarks(next);
  }, []);
  const markInstaller = useCallback((next: InstallerMarks) => {
    marks.current.installer = next;
    setInstallerMarks(next);
  }, []);

  // A mark clears once its field holds a value, whether typed or chosen in a dialog. The page
  // draws only when a mark does clear, not on every change of the values.
  useEffect(
    () =>
      source.subscribe(() => {
        const s = source.getState();
        const { pack, installer } = marks.current;
        const nextPack = clearFilledPackMarks(pack, s.sourceDir, s.outputFile);
        if (nextPack !== pack) markPack(nextPack);
        const nextInstaller = clearFilledMarks(installer, s.nsisOptions);
        if (nextInstaller !== installer) markInstaller(nextInstaller);
      }),
    [source, markPack, markInstaller],
  );

  // The file is saved silently before each run, so the run's settings are on disk even when the
  // run fails; the controller saves once more after a successful pack.
  const onPack = useCallback(async () => {
    const s = source.getState();
    const pack = packMarksOf(s.sourceDir, s.outputFile);
    markPack(pack);
    if (anyMark({ ...pack })) {
      showToast("warning", "请填写源目录和输出 zemo 文件路径");
      return;
    }
    await source.actions.saveCurrentConfig(false);
    if (isSigningMode(s.certificates, s.selectedCertId)) await source.actions.packAndSign();
    else await source.actions.packToZemo();
  }, [source, markPack]);

  const onBuildInstaller = useCallback(async () => {
    const s = source.getState();
    const pack = packMarksOf(s.sourceDir, s.outputFile);
    markPack(pack);
    const installer = installerMarksOf(s.nsisOptions);
    markInstaller(installer);
    if (anyMark({ ...pack })) {
      showToast("warning", "请填写源目录和输出路径");
      return;
    }
    if (anyMark(installer)) {
      showToast("warning", "请填写安装包配置中的必填字段");
      return;
    }
    await source.actions.saveCurrentConfig(false);
    await source.actions.buildNsisInstaller();
  }, [source, markPack, markInstaller]);

  const pack = useCallback(() => void onPack(), [onPack]);
  const buildInstaller = useCallback(() => void onBuildInstaller(), [onBuildInstaller]);

  if (!configOpen) {
    return (
      <div className="build-entry-wrap">
        <EntryPage />
        <BuildLogDock />
      </div>
    );
  }
  return <ConfigPage packMarks={packMarks} installerMarks={installerMarks} onPack={pack} onBuildInstaller={buildInstaller} />;
});

function ConfigPage({
  packMarks,
  installerMarks,
  onPack,
  onBuildInstaller,
}: {
  packMarks: PackMarks;
  installerMarks: InstallerMarks;
  onPack: () => void;
  onBuildInstaller: () => void;
}) {
  const logExpanded = useBuildCenterValue((s) => s.logExpanded);
  return (
    <div className={logExpanded ? "build-page with-log-expanded" : "build-page with-log-collapsed"}>
      <ConfigBar />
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
              <PackTab marks={packMarks} onPack={onPack} />
            </div>
          </Tabs.Panel>
          <Tabs.Panel className="build-tab-panel" id="nsis">
            <div className="build-tab-content">
              <InstallerTab marks={installerMarks} onBuild={onBuildInstaller} />
            </div>
          </Tabs.Panel>
        </Tabs>
      </div>
      <BuildLogDock />
    </div>
  );
}

const ConfigBar = memo(function ConfigBar() {
  const actions = useBuildCenterActions();
  const configName = useBuildCenterValue((s) => s.configName);
  const configPath = useBuildCenterValue((s) => s.configPath);
  const openOther = useCallback(() => void actions.openConfigFile(), [actions]);
  const save = useCallback(() => void actions.saveCurrentConfig(true), [actions]);
  return (
    <div className="config-bar">
      <div className="config-bar-head">
        <div className="config-meta-top">
          <Button isIconOnly size="sm" variant="tertiary" className="back-entry-btn" aria-label="返回引导页" onPress={actions.backToBuildEntry}>
            <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
              <path d="m15 18-6-6 6-6" />
            </svg>
          </Button>
          <span className="config-file-badge">JSON</span>
          <Tooltip delay={300}>
            <Tooltip.Trigger>
              <span className="config-file-name" tabIndex={0}>
                {configName}
              </span>
            </Tooltip.Trigger>
            <Tooltip.Content>{configPath}</Tooltip.Content>
          </Tooltip>
        </div>
        <div className="config-actions">
          <Button size="sm" variant="tertiary" onPress={openOther}>
            打开其他配置
          </Button>
          <Button size="sm" variant="primary" onPress={save}>
            保存配置
          </Button>
        </div>
      </div>
    </div>
  );
});

const BuildLogDock = memo(function BuildLogDock() {
  const actions = useBuildCenterActions();
  const logs = useBuildCenterValue((s) => s.logs);
  const expanded = useBuildCenterValue((s) => s.logExpanded);
  const busy = useBuildCenterValue(isBusy);
  return (
    <LogDock
      logs={logs}
      expanded={expanded}
      onToggleExpanded={actions.onToggleLogExpanded}
      onClearLogs={actions.onClearLogs}
      isBuilding={busy}
    />
  );
});

const EntryPage = memo(function EntryPage() {
  const actions = useBuildCenterActions();
  const recentConfigs = useBuildCenterValue((s) => s.recentConfigs);
  const create = useCallback(() => void actions.createNewConfig(), [actions]);
  const open = useCallback(() => void actions.openConfigFile(), [actions]);
  return (
    <div className="build-setup">
      <div className="config-entry">
        <p className="subtext config-entry-subtext">先选择一个构建配置：新建配置或打开已有配置文件。</p>
        <div className="config-entry-actions">
          <Button variant="primary" onPress={create}>
            新建配置
          </Button>
          <Button variant="tertiary" onPress={open}>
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
          {recentConfigs.length === 0 ? (
            <span className="muted-text">暂无最近记录</span>
          ) : (
            recentConfigs.map((entry) => (
              <div key={String(entry.path)} className="recent-item">
                <div className="recent-left">
                  <span className="recent-file-icon">JSON</span>
                  <div className="recent-meta">
                    <div className="recent-name">{String(entry.name ?? "")}</div>
                    <div className="recent-path muted-text">{String(entry.path)}</div>
                  </div>
                </div>
                <div className="recent-right">
                  <Button size="sm" variant="tertiary" className="recent-open-btn" onPress={() => void actions.openConfigFile(String(entry.path))}>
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
});

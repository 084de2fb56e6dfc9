import { useEffect, useState } from "react";
import { Button, Card, Chip } from "@heroui/react";
import { getVersion, invoke } from "../../platform";
import { showToast } from "../../components/toast-region";
import { techStack } from "./tech-stack";
import { useUpdateCheck, type UpdateOutcome } from "./update-check";
import "./about-page.css";

const DESCRIPTION =
  "Brisolet 是 Velloram 生态的打包工具，用于将 Web 应用（HTML / CSS / JS）打包为 ZEMO 资源包。 支持多层混淆保护，确保打包内容不被轻易逆向和模仿。";

const FEATURES = [
  "基于 Electron ASAR 格式，与 Velloram 完全兼容",
  "多层动态混淆保护，每包密钥独立生成",
  "支持签名加密打包（ZEMO v2）",
  "图形化配置管理，一键保存/加载构建配置",
];

// The backend installs a newer version and ends the program inside this call; "no_update" is
// the only answer that means the program is current.
async function checkForUpdates(): Promise<UpdateOutcome> {
  try {
    const answer = await invoke<string>("check_for_updates");
    return answer === "no_update" ? "no_update" : "other";
  } catch {
    return "failed";
  }
}

function reportOutcome(outcome: UpdateOutcome) {
  if (outcome === "failed") showToast("danger", "无法连接到更新服务器，请检查网络后重试");
  else if (outcome === "other") showToast("warning", "发现新版本，但未能完成安装，请稍后重试");
}

export function AboutPage() {
  const [version, setVersion] = useState("—");
  const update = useUpdateCheck(checkForUpdates, reportOutcome);

  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => {
        if (live && typeof v === "string") setVersion(v);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="about-page">
      <Card className="about-card">
        <div className="about-header">
          <h1 className="about-title">Brisolet</h1>
          <Chip size="sm" color="accent" variant="soft">
            v{version}
          </Chip>
          <Button size="sm" variant="secondary" className="about-check-btn" isDisabled={update.disabled} onPress={update.press}>
            {update.label}
          </Button>
        </div>
        <p className="about-desc">{DESCRIPTION}</p>
        <div className="about-features">
          <h2 className="about-section-title">主要特性</h2>
          <ul>
            {FEATURES.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
        </div>
        <div className="about-tech">
          <h2 className="about-section-title">技术栈</h2>
          <div className="about-tech-tags">
            {techStack.map((t) => (
              <Chip key={t} size="sm" color="default" variant="soft">
                {t}
              </Chip>
            ))}
          </div>
        </div>
      </Card>
    </div>
  );
}

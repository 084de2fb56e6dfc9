import { Button, Card } from "@heroui/react";
import type { WindowTheme } from "../../platform";

export interface AuthGateProps {
  theme: WindowTheme;
  onLogin(): void;
}

/** The screen shown while there is no login session. */
export function AuthGate({ theme, onLogin }: AuthGateProps) {
  return (
    <main className={`app-shell theme-${theme} auth-gate-shell`}>
      <Card className="auth-gate-card">
        <Card.Content>
          <p className="auth-gate-kicker">Brisolet 授权登录</p>
          <h1 className="auth-gate-title">登录后开始构建</h1>
          <p className="auth-gate-desc">
            Brisolet 需要先登录后使用。点击下方按钮后会打开浏览器前往 Tessaline 授权中心，完成授权后系统会通过{" "}
            <code className="auth-gate-mono">brisolet://</code> 唤起本客户端。
          </p>
          <div className="auth-gate-steps">
            <span>1. 保持本窗口为 Brisolet 桌面客户端（非单独浏览器页）</span>
            <span>2. 在浏览器中登录 Tessaline 并确认授权</span>
            <span>3. 同意打开 Brisolet 后，应回到本窗口完成登录</span>
          </div>
          <div className="auth-gate-actions">
            <Button variant="primary" onPress={onLogin}>
              使用 Tessaline 账号登录
            </Button>
          </div>
        </Card.Content>
      </Card>
    </main>
  );
}

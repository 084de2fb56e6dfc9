import { Avatar, Button, Card, Tooltip } from "@heroui/react";
import { NavLink } from "react-router";
import { openUrl } from "../../platform";
import { STORE_WEB_ORIGIN } from "../../app/settings";
import { NAVIGATION } from "../../app/navigation";
import type { ThemePreference } from "../../app/use-window-theme";
import type { AuthUser } from "../../auth/session";
import { ExternalLinkIcon, LogoutIcon, MoonIcon, SunIcon, SystemThemeIcon } from "../icons";

export interface SidebarProps {
  themePreference: ThemePreference;
  onSetTheme(preference: ThemePreference): void;
  currentUser: AuthUser | null;
  onLogout(): void;
}

const THEME_BUTTONS = [
  { value: "light", tooltip: "浅色模式", Icon: SunIcon },
  { value: "dark", tooltip: "深色模式", Icon: MoonIcon },
  { value: "system", tooltip: "跟随系统", Icon: SystemThemeIcon },
] as const;

const openStorePage = (path: string) => {
  openUrl(STORE_WEB_ORIGIN + path).catch(() => undefined);
};

export function Sidebar({ themePreference, onSetTheme, currentUser, onLogout }: SidebarProps) {
  const name = currentUser?.username || currentUser?.email || "";
  return (
    <aside className="sidebar">
      <nav className="sidebar-nav">
        {NAVIGATION.map(({ label, path }) => (
          <NavLink key={path} to={path} className={({ isActive }) => (isActive ? "nav-link active" : "nav-link")}>
            {label}
          </NavLink>
        ))}
      </nav>
      <div className="sidebar-footer">
        <button type="button" className="nav-link sidebar-ext-link" onClick={() => openStorePage("/my-services")}>
          我的服务
          <ExternalLinkIcon />
        </button>
        <button type="button" className="nav-link sidebar-ext-link" onClick={() => openStorePage("/certificates")}>
          证书管理
          <ExternalLinkIcon />
        </button>
        <Card className="sidebar-account-card">
          <Card.Content className="sidebar-account-card-content">
            <div className="sidebar-account-main">
              <Avatar className="sidebar-account-avatar" size="sm">
                <Avatar.Fallback>{(name.charAt(0) || "?").toUpperCase()}</Avatar.Fallback>
              </Avatar>
              <div className="sidebar-account-text">
                <div className="sidebar-account-title">{name || "未登录"}</div>
                <div className="sidebar-account-desc">{currentUser?.email || ""}</div>
              </div>
              <Button
                className="sidebar-logout-btn"
                variant="ghost"
                size="sm"
                isIconOnly
                aria-label="退出登录"
                onPress={onLogout}
              >
                <LogoutIcon />
              </Button>
            </div>
          </Card.Content>
        </Card>
        <div className="theme-segmented" role="group">
          {THEME_BUTTONS.map(({ value, tooltip, Icon }) => (
            <Tooltip key={value} delay={300}>
              <Tooltip.Trigger>
                <button
                  type="button"
                  className={themePreference === value ? "theme-segmented-btn active" : "theme-segmented-btn"}
                  aria-label={tooltip}
                  onClick={() => onSetTheme(value)}
                >
                  <Icon />
                </button>
              </Tooltip.Trigger>
              <Tooltip.Content>{tooltip}</Tooltip.Content>
            </Tooltip>
          ))}
        </div>
      </div>
    </aside>
  );
}

// The 44 px bar over every section view: the sidebar switch, the breadcrumbs, and room for a
// status pill and actions. The window can be dragged by it.
import { Fragment, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Crumb } from "./crumbs";
import { Glyph, PageIcon } from "../../components/Glyph";

export interface TopBarProps {
  crumbs: Crumb[];
  sidebarCollapsed?: boolean;
  onToggleSidebar?: () => void;
  pill?: ReactNode;
  actions?: ReactNode;
}

function CrumbIcon({ icon }: { icon: Crumb["icon"] }) {
  if ("page" in icon) return <PageIcon icon={icon.page} fallback={icon.fallback} />;
  return <Glyph name={icon.glyph} />;
}

function RenameCrumb({ crumb }: { crumb: Crumb }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(crumb.label);
  const done = useRef(false);
  if (!editing) {
    return (
      <button
        type="button"
        className="top-bar-crumb top-bar-crumb-last"
        title={t("vault.topBar.rename")}
        onClick={() => {
          setText(crumb.label);
          done.current = false;
          setEditing(true);
        }}
      >
        <CrumbIcon icon={crumb.icon} />
        <span dir="auto">{crumb.label}</span>
      </button>
    );
  }
  const commit = () => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const next = text.trim();
    if (next !== "" && next !== crumb.label) crumb.onRename?.(next);
  };
  return (
    <input
      className="top-bar-rename"
      aria-label={t("vault.topBar.rename")}
      value={text}
      autoFocus
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        else if (e.key === "Escape") {
          done.current = true;
          setEditing(false);
        }
      }}
    />
  );
}

export function TopBar({ crumbs, sidebarCollapsed = false, onToggleSidebar, pill, actions }: TopBarProps) {
  const { t } = useTranslation();
  return (
    <header className="top-bar" data-testid="top-bar">
      {onToggleSidebar ? (
        <button
          type="button"
          className="top-bar-toggle"
          data-testid="sidebar-toggle"
          title={sidebarCollapsed ? t("vault.topBar.showSidebar") : t("vault.topBar.hideSidebar")}
          aria-label={sidebarCollapsed ? t("vault.topBar.showSidebar") : t("vault.topBar.hideSidebar")}
          onClick={onToggleSidebar}
        >
          <Glyph name="sidebar" />
        </button>
      ) : null}
      <nav className="top-bar-crumbs" aria-label="breadcrumb">
        {crumbs.map((crumb, i) => {
          const last = i === crumbs.length - 1;
          return (
            <Fragment key={`${i}-${crumb.label}`}>
              {i > 0 ? <Glyph name="chevron" className="top-bar-sep" /> : null}
              {last && crumb.onRename ? (
                <RenameCrumb crumb={crumb} />
              ) : !last && crumb.onClick ? (
                <button type="button" className="top-bar-crumb" onClick={crumb.onClick}>
                  <CrumbIcon icon={crumb.icon} />
                  <span dir="auto">{crumb.label}</span>
                </button>
              ) : (
                <span className="top-bar-crumb">
                  <CrumbIcon icon={crumb.icon} />
                  <span dir="auto">{crumb.label}</span>
                </span>
              )}
            </Fragment>
          );
        })}
      </nav>
      {pill ?? null}
      <div className="top-bar-actions">{actions ?? null}</div>
    </header>
  );
}

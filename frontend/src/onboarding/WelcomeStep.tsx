// The first screen: what the program does, in one line and ten tiles.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { WELCOME_TILES, WIDE_TILES } from "./flow";
import type { StepProps } from "./flow";

const WIDE_WINDOW = 1080;

function useWide(): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= WIDE_WINDOW);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= WIDE_WINDOW);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return wide;
}

export function WelcomeStep({ complete }: StepProps) {
  const { t } = useTranslation();
  const wide = useWide();
  return (
    <section className="ob-welcome" data-testid="onboarding-welcome">
      <div className="ob-logo" aria-hidden="true">V</div>
      <h1>{t("onboarding.welcome.title")}</h1>
      <p className="ob-subtitle">{t("onboarding.welcome.subtitle")}</p>
      <button type="button" className="ob-primary" onClick={complete}>
        {t("onboarding.welcome.start")}
      </button>
      <div className="ob-tiles">
        {WELCOME_TILES.map((id) => {
          const tinted = WIDE_TILES.has(id);
          return (
            <div key={id} className={`ob-tile${tinted ? " ob-tile-tinted" : ""}${tinted && wide ? " ob-tile-wide" : ""}`} data-tile={id}>
              <strong>{t(`onboarding.hero.${id}.title`)}</strong>
              <span>{t(`onboarding.hero.${id}.body`)}</span>
            </div>
          );
        })}
      </div>
    </section>
  );
}

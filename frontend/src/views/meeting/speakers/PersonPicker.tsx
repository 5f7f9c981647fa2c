// An inline searchable list of the people a speaker can be: the meeting's invitees, the vault's
// people as the back end finds them for the query, and a new person named by the query.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AttendeeSuggestion, PersonListEntry } from "../../../gen/types";
import { commands } from "../../../lib/commands";
import { pickerItems } from "./reviewRules";
import type { Person } from "./reviewRules";

export const PICKER_DEBOUNCE_MS = 200;
const LIMIT = 20;

export function PersonPicker({
  invitees,
  disabled,
  label,
  onPick,
}: {
  invitees: readonly AttendeeSuggestion[];
  disabled: boolean;
  label: string;
  onPick(person: Person): void;
}) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [people, setPeople] = useState<PersonListEntry[]>([]);
  const [active, setActive] = useState(0);
  const asked = useRef(0);

  useEffect(() => {
    const ticket = ++asked.current;
    const timer = setTimeout(() => {
      const q = query.trim();
      const call = q === "" ? commands.listPeople(LIMIT) : commands.searchPeople(q, LIMIT);
      void call
        .then((r) => {
          // an answer for a query the user has typed past is dropped
          if (ticket === asked.current && r.status === "ok") setPeople(r.data);
        })
        .catch(() => undefined);
    }, PICKER_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const items = pickerItems(query, invitees, people);
  const chosen = Math.min(active, Math.max(0, items.length - 1));
  let lastGroup: string | null = null;

  return (
    <div className="sr-picker" data-testid="person-picker">
      <input
        className="sr-picker-input"
        data-testid="person-picker-search"
        aria-label={label}
        placeholder={t("speakerReview.picker.searchPlaceholder")}
        value={query}
        disabled={disabled}
        onChange={(e) => {
          setQuery(e.target.value);
          setActive(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setActive((i) => Math.min(i + 1, items.length - 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setActive((i) => Math.max(i - 1, 0));
          } else if (e.key === "Enter" && items[chosen]) {
            e.preventDefault();
            onPick(items[chosen].person);
          }
        }}
      />
      <ul className="sr-picker-list" role="listbox" aria-label={label}>
        {items.length === 0 ? <li className="sr-muted">{t("speakerReview.picker.noResults")}</li> : null}
        {items.map((item, i) => {
          const head = item.group === "suggested" && lastGroup !== "suggested";
          lastGroup = item.group;
          return (
            <li key={item.value} role="presentation">
              {head ? <div className="sr-picker-group">{t("speakerReview.picker.suggested")}</div> : null}
              <button
                type="button"
                role="option"
                aria-selected={i === chosen}
                className="sr-picker-item"
                data-testid="person-picker-item"
                data-group={item.group}
                disabled={disabled}
                onMouseEnter={() => setActive(i)}
                onClick={() => onPick(item.person)}
              >
                {item.group === "create" ? t("speakerReview.picker.create", { query: item.label }) : item.label}
                {item.description ? <span className="sr-muted"> {item.description}</span> : null}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

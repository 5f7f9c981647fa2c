// The people section: the people the back end finds in the vault's meetings, their open
// commitments with the consistency report, and a search across all meetings. It only reads.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/commands";
import type {
  CommitmentEntry,
  ConsistencyReport,
  CrossMeetingResearch,
  GraphStats,
  PersonListEntry,
  PersonSummary,
} from "../../gen/types";
import { openMeetingFolder, openSession } from "../../stores/openMeeting";
import { useNavigationStore } from "../../stores/navigationStore";
import { commitmentFolderId, commitmentSource, shortDate } from "./peopleText";
import "./people.css";

type Tab = "people" | "commitments" | "research";
const TABS: readonly Tab[] = ["people", "commitments", "research"];

export const SEARCH_DELAY_MS = 200;
export const RESEARCH_DELAY_MS = 300;
const LIMIT = 50;

// The meeting's own page, as a meeting link opens it.
const openMeeting = (sessionId: string) => {
  openSession(sessionId).catch((e) => console.error("Failed to open the meeting:", e));
};

// A commitment's meeting, which the commitment names by its folder: that folder's meeting page
// (the vault alone when no folder has the name).
const openCommitmentMeeting = async (meetingId: string) => {
  useNavigationStore.getState().setCurrentSection("vault");
  try {
    const folders = await commands.listFolders();
    const folderId = folders.status === "ok" ? commitmentFolderId(meetingId, folders.data) : null;
    if (folderId) await openMeetingFolder(folderId);
  } catch (e) {
    console.error("Failed to open the meeting:", e);
  }
};

export function PeopleView() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>("people");
  const [stats, setStats] = useState<GraphStats | null>(null);
  const [rebuilding, setRebuilding] = useState(false);

  const rebuild = async () => {
    setRebuilding(true);
    try {
      const r = await commands.rebuildGraphCache();
      if (r.status === "ok") setStats(r.data);
    } catch {
      // A failed rebuild changes nothing the view shows.
    } finally {
      setRebuilding(false);
    }
  };

  return (
    <div className="people-view" data-testid="people-view">
      <header className="people-header">
        <h1>{t("knowledge.title")}</h1>
        {stats && (
          <span className="people-stats" data-testid="people-stats">
            {t("knowledge.stats", { people: stats.people_count, meetings: stats.meeting_count, commitments: stats.commitment_count })}
          </span>
        )}
        <button type="button" className={rebuilding ? "people-rebuild busy" : "people-rebuild"} disabled={rebuilding} onClick={rebuild}>
          {t("knowledge.rebuild")}
        </button>
      </header>
      <div className="people-tabs" role="tablist">
        {TABS.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-testid={`people-tab-${id}`} onClick={() => setTab(id)}>
            {t(`knowledge.tabs.${id}`)}
          </button>
        ))}
      </div>
      {/* Each tab mounts afresh, so switching discards the other tabs' state. */}
      {tab === "people" ? <PeopleTab /> : tab === "commitments" ? <CommitmentsTab /> : <ResearchTab />}
    </div>
  );
}

// Runs `run` `delay` ms after the last change of `key`; a newer change cancels the older run.
function useDebounced(key: unknown, delay: number, run: () => void) {
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    const timer = setTimeout(() => latest.current(), delay);
    return () => clearTimeout(timer);
  }, [key, delay]);
}

function PeopleTab() {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [people, setPeople] = useState<PersonListEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [profile, setProfile] = useState<PersonSummary | null>(null);
  const [commitments, setCommitments] = useState<CommitmentEntry[]>([]);
  const generation = useRef(0);

  const load = async (q: string) => {
    const mine = ++generation.current;
    setLoading(true);
    try {
      const r = q.trim() ? await commands.searchPeople(q.trim(), LIMIT) : await commands.listPeople(LIMIT);
      if (r.status === "ok" && mine === generation.current) setPeople(r.data);
    } catch {
      // The old list stays.
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  };

  // The list at once when the tab opens, then whatever the search timer finds (the list again
  // for a blank box).
  useEffect(() => {
    void load("");
  }, []);
  useDebounced(query, SEARCH_DELAY_MS, () => void load(query));

  const openPerson = async (slug: string) => {
    try {
      const r = await commands.getPersonProfile(slug);
      if (r.status !== "ok" || !r.data) return;
      setProfile(r.data);
      setCommitments([]);
      const c = await commands.getOpenCommitments(slug);
      if (c.status === "ok") setCommitments(c.data);
    } catch {
      // The list stays.
    }
  };

  if (profile) {
    return (
      <div className="people-profile" data-testid="people-profile">
        <button type="button" className="people-back" onClick={() => setProfile(null)}>
          {t("knowledge.back")}
        </button>
        <div className="people-profile-head">
          <span className="people-avatar" aria-hidden="true">
            {profile.name.charAt(0).toUpperCase()}
          </span>
          <div>
            <h2>{profile.name}</h2>
            <p>
              {t("knowledge.people.meetingCount", { count: profile.meeting_count })} · {t("knowledge.people.firstSeen")}{" "}
              {shortDate(profile.first_seen)}
            </p>
          </div>
        </div>
        {profile.top_topics.length > 0 && (
          <section>
            <h3>{t("knowledge.people.topTopics")}</h3>
            <div className="people-chips">
              {profile.top_topics.map((topic) => (
                <span key={topic} className="people-chip">
                  {topic}
                </span>
              ))}
            </div>
          </section>
        )}
        {commitments.length > 0 && (
          <section>
            <h3>
              {t("knowledge.people.openCommitments")} ({commitments.length})
            </h3>
            {commitments.map((c) => (
              <CommitmentRow key={c.id} commitment={c} />
            ))}
          </section>
        )}
        <section>
          <h3>{t("knowledge.people.recentMeetings")}</h3>
          {profile.recent_meetings.map((m) => (
            <button key={m.session_id} type="button" className="people-meeting" onClick={() => openMeeting(m.session_id)}>
              <span>{m.title ?? t("knowledge.untitledMeeting")}</span>
              <span className="people-muted">
                {shortDate(m.date)} · {m.role}
              </span>
            </button>
          ))}
        </section>
      </div>
    );
  }

  return (
    <div className="people-tab">
      <input
        type="search"
        data-testid="people-search"
        value={query}
        placeholder={t("knowledge.people.searchPlaceholder")}
        onChange={(e) => setQuery(e.target.value)}
      />
      {loading && people.length === 0 ? (
        <p className="people-muted">{t("knowledge.loading")}</p>
      ) : people.length === 0 ? (
        <p className="people-muted" data-testid="people-empty">
          {t("knowledge.people.empty")}
        </p>
      ) : (
        <ul className="people-list">
          {people.map((p) => (
            <li key={p.slug}>
              <button type="button" data-testid="people-row" data-slug={p.slug} onClick={() => openPerson(p.slug)}>
                <span className="people-avatar" aria-hidden="true">
                  {p.name.charAt(0).toUpperCase()}
                </span>
                <span>{p.name}</span>
                <span className="people-muted">
                  {t("knowledge.people.meetingCount", { count: p.meeting_count })} · {shortDate(p.last_seen)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function CommitmentRow({ commitment: c }: { commitment: CommitmentEntry }) {
  const { t } = useTranslation();
  const known = c.commitment_type === "action_item" || c.commitment_type === "decision" || c.commitment_type === "intent";
  return (
    <button type="button" className="people-commitment" data-testid="people-commitment" onClick={() => void openCommitmentMeeting(c.meeting_id)}>
      <span className={known ? `people-badge ${c.commitment_type}` : "people-badge"}>{c.commitment_type}</span>
      <span className="people-commitment-body">
        <span className="people-two-lines">{c.text}</span>
        <span className="people-muted" data-testid="people-commitment-source">
          {commitmentSource(c, (date) => t("knowledge.commitments.due", { date }))}
        </span>
      </span>
      {c.status === "stale" && <span className="people-stale">{t("knowledge.commitments.staleTag")}</span>}
    </button>
  );
}

function CommitmentsTab() {
  const { t } = useTranslation();
  const [filter, setFilter] = useState("");
  const [items, setItems] = useState<CommitmentEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [report, setReport] = useState<ConsistencyReport | null>(null);

  useDebounced(filter, SEARCH_DELAY_MS, () => {
    const slug = filter.trim() || null;
    setLoading(true);
    commands
      .getOpenCommitments(slug)
      .then((r) => r.status === "ok" && setItems(r.data))
      .catch(() => undefined)
      .finally(() => setLoading(false));
  });

  const fetchReport = async () => {
    try {
      const r = await commands.getConsistencyReport();
      if (r.status === "ok") setReport(r.data);
    } catch {
      // The old report stays.
    }
  };

  return (
    <div className="people-tab">
      <div className="people-toolbar">
        <input
          data-testid="people-filter"
          value={filter}
          placeholder={t("knowledge.commitments.filterPlaceholder")}
          onChange={(e) => setFilter(e.target.value)}
        />
        <button type="button" data-testid="people-report" onClick={fetchReport}>
          {t("knowledge.commitments.report")}
        </button>
      </div>
      {report && report.stale_commitments.length > 0 && (
        <section data-testid="people-report-stale">
          <h3>
            {t("knowledge.commitments.stale")} ({report.stale_commitments.length})
          </h3>
          {report.stale_commitments.map((s) => (
            <p key={s.commitment.id}>
              <strong>{s.age_days}d</strong> {s.commitment.text}
            </p>
          ))}
        </section>
      )}
      {report && report.decision_conflicts.length > 0 && (
        <section data-testid="people-report-conflicts">
          <h3>
            {t("knowledge.commitments.conflicts")} ({report.decision_conflicts.length})
          </h3>
          {report.decision_conflicts.map((d) => (
            <p key={d.topic}>
              <strong>{d.topic}</strong> {d.latest.matched_text}
            </p>
          ))}
        </section>
      )}
      {loading && items.length === 0 ? (
        <p className="people-muted">{t("knowledge.loading")}</p>
      ) : items.length === 0 ? (
        <p className="people-muted" data-testid="people-commitments-empty">
          {t("knowledge.commitments.empty")}
        </p>
      ) : (
        items.map((c) => <CommitmentRow key={c.id} commitment={c} />)
      )}
    </div>
  );
}

function ResearchTab() {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [result, setResult] = useState<CrossMeetingResearch | null>(null);
  const [loading, setLoading] = useState(false);
  const blank = query.trim() === "";

  useDebounced(query, RESEARCH_DELAY_MS, () => {
    if (blank) return;
    setLoading(true);
    commands
      .crossMeetingResearch(query.trim())
      .then((r) => r.status === "ok" && setResult(r.data))
      .catch(() => undefined)
      .finally(() => setLoading(false));
  });

  return (
    <div className="people-tab">
      <input
        type="search"
        data-testid="people-research"
        value={query}
        placeholder={t("knowledge.research.placeholder")}
        onChange={(e) => {
          setQuery(e.target.value);
          if (!e.target.value.trim()) setResult(null);
        }}
      />
      {blank ? (
        <p className="people-muted" data-testid="people-research-hint">
          {t("knowledge.research.hint")}
        </p>
      ) : loading && !result ? (
        <p className="people-muted">{t("knowledge.loading")}</p>
      ) : result && result.results.length === 0 ? (
        <p className="people-muted">{t("knowledge.research.empty")}</p>
      ) : result ? (
        <div>
          <div className="people-chips">
            {result.related_topics.map((topic) => (
              <span key={topic.topic} className="people-chip">
                {topic.topic} ({topic.count})
              </span>
            ))}
          </div>
          {result.results.map((hit, i) => (
            <button key={`${hit.session_id}-${i}`} type="button" className="people-hit" onClick={() => openMeeting(hit.session_id)}>
              <span>{hit.title}</span>
              <span className="people-tag">{hit.matched_field}</span>
              <span className="people-muted">{shortDate(hit.date)}</span>
              <span className="people-two-lines">{hit.matched_text}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

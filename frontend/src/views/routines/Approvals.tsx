// The pending approvals on the routines list: the parked runs grouped by routine, each with what
// it wants to do and "Discard" / "Allow"; a group of several can be answered at once.
import { forwardRef } from "react";
import { useTranslation } from "react-i18next";
import type { RoutineRun } from "../../gen/types";
import { shortDuration } from "./routineRules";
import type { Translate } from "./routineRules";
import { actionWording, approvalGroups, approvalRequest, argsText } from "./runRules";

export interface ApprovalsProps {
  runs: RoutineRun[];
  nameOf: (routineId: string) => string;
  now: number;
  // Answers the runs, one after another; resolves when the back end has taken every answer.
  onResolve: (runIds: string[], approved: boolean) => Promise<void>;
}

export const Approvals = forwardRef<HTMLElement, ApprovalsProps>(function Approvals({ runs, nameOf, now, onResolve }, ref) {
  const { t } = useTranslation();
  const tr = t as unknown as Translate;
  if (runs.length === 0) return null;
  const groups = approvalGroups(runs, nameOf);
  const all = (group: RoutineRun[], approved: boolean) => void onResolve(group.map((run) => run.id), approved);
  return (
    <section className="routine-approvals" data-testid="routine-approvals" ref={ref}>
      {groups.map((g) => {
        const first = approvalRequest(g.runs[0]!.pending_approval);
        return (
          <article key={g.routineId} className="routine-approval" data-testid="approval-group" data-routine-id={g.routineId}>
            <h3 data-testid="approval-heading">
              {g.runs.length === 1
                ? t("routineRuns.approvals.wants", { name: g.name, what: actionWording(first?.tool, tr) })
                : t("routineRuns.approvals.several", { name: g.name, count: g.runs.length })}
            </h3>
            <p className="routine-hint">{t("routineRuns.approvals.ago", { ago: shortDuration(now - g.oldest) })}</p>
            {g.runs.map((run) => {
              const request = approvalRequest(run.pending_approval);
              return (
                <div key={run.id} className="routine-approval-run" data-testid="approval-run" data-run-id={run.id}>
                  <strong>{actionWording(request?.tool, tr)}</strong>
                  {request && <code className="routine-hint">{argsText(request.args)}</code>}
                  <div className="routine-inline">
                    <button type="button" data-testid="approval-discard" onClick={() => void onResolve([run.id], false)}>
                      {t("routineRuns.approvals.discard")}
                    </button>
                    <button type="button" className="primary" data-testid="approval-allow" onClick={() => void onResolve([run.id], true)}>
                      {t("routineRuns.approvals.allow")}
                    </button>
                  </div>
                </div>
              );
            })}
            {g.runs.length > 1 && (
              <div className="routine-inline">
                <button type="button" data-testid="approval-allow-all" onClick={() => all(g.runs, true)}>
                  {t("routineRuns.approvals.allowAll", { count: g.runs.length })}
                </button>
                <button type="button" data-testid="approval-discard-all" onClick={() => all(g.runs, false)}>
                  {t("routineRuns.approvals.discardAll")}
                </button>
              </div>
            )}
          </article>
        );
      })}
    </section>
  );
});

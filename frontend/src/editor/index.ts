// The page editor and the markdown every page that hosts it reads and writes through.
export { RichEditor } from "./RichEditor";
export type { RichEditorProps } from "./RichEditor";
export { markdownOf, setMarkdown, roundTrip, renderedHtml } from "./markdown";
export { headingIds, slugify } from "./anchors";
export { recogniseEmbed, isDirectMediaUrl } from "./embeds";
export { FormattingBar } from "./FormattingBar";
export type { FormattingBarProps, OverflowAction } from "./FormattingBar";
export type { UploadContext } from "./plugins";

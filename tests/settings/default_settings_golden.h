// The stored form of the default record, as the settings file holds it (two-space layout), for
// a system reporting the language en_US and no VELLUMIO_API_URL.
#pragma once

namespace vellumio::settings::testing {

// The tests compare this text byte for byte and also decode it, so it must match the encoder's
// output exactly. It begins at the brace right after the opening delimiter and ends at the last
// brace; a trailing newline would break the match. Object keys are sorted by name at every level,
// so a new field goes in at its sorted place, not at the end, while arrays such as the provider
// lists keep the record's order. Unset optional values appear as null, empty lists as [] and empty
// maps as {}, and whole floats keep their ".0".
inline constexpr const char* kDefaultSettingsGolden = R"golden({
  "action_mode_enabled": true,
  "action_mode_wake_words": [
    "vella",
    "vella code"
  ],
  "always_on_microphone": false,
  "app_language": "en-US",
  "app_theme": "",
  "append_trailing_space": false,
  "audio_feedback": false,
  "audio_feedback_volume": 1.0,
  "auto_boost_mic_input_volume": true,
  "auto_process_after_meeting": true,
  "auto_submit": false,
  "auto_submit_key": "enter",
  "auto_summarize_captures": false,
  "autorecord_account_folders": {},
  "autorecord_default_folder": null,
  "autorecord_explainer_seen": false,
  "autorecord_impromptu": true,
  "autorecord_migrated": false,
  "autorecord_mode": "prompt",
  "autostart_enabled": false,
  "bindings": {
    "action_dictation": {
      "current_binding": "",
      "default_binding": "",
      "description": "Speak a command and insert the AI-generated result.",
      "id": "action_dictation",
      "name": "Action Dictation"
    },
    "cancel": {
      "current_binding": "escape",
      "default_binding": "escape",
      "description": "Cancels the current recording.",
      "id": "cancel",
      "name": "Cancel"
    },
    "capture_highlight": {
      "current_binding": "ctrl+alt+h",
      "default_binding": "ctrl+alt+h",
      "description": "Save the selected text in your browser as a highlight.",
      "id": "capture_highlight",
      "name": "Capture Highlight"
    },
    "create_note": {
      "current_binding": "ctrl+alt+n",
      "default_binding": "ctrl+alt+n",
      "description": "Creates a blank note in your Inbox.",
      "id": "create_note",
      "name": "New Note"
    },
    "new_recording": {
      "current_binding": "",
      "default_binding": "",
      "description": "Starts a new recording note in your Inbox.",
      "id": "new_recording",
      "name": "New Recording"
    },
    "quick_ask": {
      "current_binding": "ctrl+alt+space",
      "default_binding": "ctrl+alt+space",
      "description": "Ask from anywhere. Tap to type, hold to talk.",
      "id": "quick_ask",
      "name": "Quick Ask"
    },
    "quick_ask_reopen": {
      "current_binding": "ctrl+alt+shift+a",
      "default_binding": "ctrl+alt+shift+a",
      "description": "Reopen the bar with your last question.",
      "id": "quick_ask_reopen",
      "name": "Quick Ask — Last Question"
    },
    "start_meeting": {
      "current_binding": "ctrl+alt+m",
      "default_binding": "ctrl+alt+m",
      "description": "Starts a new meeting recording in your Inbox.",
      "id": "start_meeting",
      "name": "Start Meeting"
    },
    "toggle_companion": {
      "current_binding": "ctrl+alt+k",
      "default_binding": "ctrl+alt+k",
      "description": "Show or hide the reading companion panel.",
      "id": "toggle_companion",
      "name": "Companion Panel"
    },
    "transcribe": {
      "current_binding": "ctrl+space",
      "default_binding": "ctrl+space",
      "description": "Converts your speech into text.",
      "id": "transcribe",
      "name": "Transcribe"
    },
    "transcribe_with_post_process": {
      "current_binding": "ctrl+shift+space",
      "default_binding": "ctrl+shift+space",
      "description": "Converts your speech into text and applies AI post-processing.",
      "id": "transcribe_with_post_process",
      "name": "Transcribe with Post-Processing"
    }
  },
  "calendar_auto_join": false,
  "calendar_auto_record": false,
  "calendar_auto_record_filters": {
    "calendars": [],
    "external_guests_only": false,
    "requires_conferencing_url": false,
    "skip_declined": false,
    "title_matches": null
  },
  "capture_download_cap_mb": 200,
  "clamshell_microphone": null,
  "clipboard_handling": "dont_modify",
  "cloud_default_v2_applied": false,
  "connector_limits": {},
  "connectors_enabled_in_chat": [],
  "consent_notice_enabled": false,
  "consent_notice_message": "I'm using Vellumio to take notes on this call. Let me know if you'd prefer I stop.",
  "consent_notice_pin_in_meet": true,
  "custom_filler_words": null,
  "custom_words": [],
  "debug_mode": false,
  "default_meeting_action_items_template_id": "builtin_action_items",
  "default_meeting_summary_template_id": "builtin_summary",
  "default_meeting_title_template_id": "builtin_title",
  "default_meeting_transcript_template_id": null,
  "diarization_enabled": true,
  "diarization_provider": "local",
  "dictation_app_aware_enabled": true,
  "dictation_app_surface_overrides": {},
  "dictation_app_themes": {},
  "dictation_domain_surface_overrides": {},
  "dictation_polish_streaming": true,
  "dictation_post_process_model": null,
  "dictation_processing_template_id": null,
  "dictation_streaming_enabled": false,
  "dictation_stt_models": {
    "deepgram": "nova-3",
    "deepgram_live": "",
    "groq": "whisper-large-v3-turbo",
    "local_batch": "",
    "openai_stt": "whisper-1",
    "vellumio_cloud": ""
  },
  "dictation_stt_provider_id": "local",
  "dictation_surface_routes": {
    "chat": "builtin_chat",
    "docs": "builtin_docs",
    "email": "builtin_email",
    "notes": "builtin_notes"
  },
  "dictation_surface_themes": {},
  "embedding_api_key": "",
  "embedding_provider": "voyage",
  "experimental_enabled": false,
  "external_script_path": null,
  "fmp4_video_recording": false,
  "harness": {
    "backend_id": "claude_code",
    "enabled": false,
    "enabled_for_chat": false,
    "enabled_for_routines": false,
    "enabled_for_summaries": false,
    "max_runs_per_window": 20,
    "model": ""
  },
  "hide_from_screen_sharing": false,
  "history_limit": 5,
  "intelligence_default_seeded": false,
  "keyboard_implementation": "deskshell",
  "knowledge_base_folder": null,
  "live_meeting_summary_enabled": false,
  "live_meeting_summary_interval_minutes": 5,
  "log_level": "debug",
  "media_retention_days": null,
  "meeting_processing_model": null,
  "meeting_processing_provider_id": null,
  "meeting_stt_api_keys": {
    "deepgram": "",
    "deepgram_live": "",
    "groq": "",
    "local_batch": "",
    "openai_stt": "",
    "vellumio_cloud": ""
  },
  "meeting_stt_models": {
    "deepgram": "nova-3",
    "deepgram_live": "",
    "groq": "whisper-large-v3-turbo",
    "local_batch": "",
    "openai_stt": "whisper-1",
    "vellumio_cloud": ""
  },
  "meeting_stt_provider_id": "local_batch",
  "meeting_stt_providers": [
    {
      "allow_base_url_edit": false,
      "base_url": "local://whisper",
      "id": "local_batch",
      "label": "Local"
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.deepgram.com/v1",
      "id": "deepgram",
      "label": "Deepgram"
    },
    {
      "allow_base_url_edit": true,
      "base_url": "https://api.openai.com/v1",
      "id": "openai_stt",
      "label": "OpenAI Whisper"
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.deepgram.com/v1",
      "id": "deepgram_live",
      "label": "Deepgram (Live)"
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.groq.com/openai/v1",
      "id": "groq",
      "label": "Groq"
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.vellumio.com/api/cloud-ai-proxy",
      "id": "vellumio_cloud",
      "label": "Vellumio Cloud"
    }
  ],
  "meeting_transcription_model": "",
  "meeting_video_quality": "low",
  "model_unload_timeout": "never",
  "mute_while_recording": false,
  "ollama_base_url": "http://localhost:11434",
  "overlay_position": "bottom",
  "paste_delay_ms": 60,
  "paste_method": "ctrl_v",
  "post_process_api_keys": {
    "anthropic": "",
    "cerebras": "",
    "custom": "",
    "groq": "",
    "lmstudio": "",
    "ollama": "",
    "openai": "",
    "openrouter": "",
    "vellumio_cloud": "",
    "zai": ""
  },
  "post_process_enabled": false,
  "post_process_models": {
    "anthropic": "",
    "cerebras": "",
    "custom": "",
    "groq": "",
    "lmstudio": "",
    "ollama": "",
    "openai": "",
    "openrouter": "",
    "vellumio_cloud": "",
    "zai": ""
  },
  "post_process_prompts": [],
  "post_process_provider_id": "",
  "post_process_providers": [
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.vellumio.com/api/cloud-ai-proxy",
      "id": "vellumio_cloud",
      "label": "Vellumio Cloud",
      "managed_by_vellumio": true,
      "models_endpoint": null,
      "requires_api_key": true,
      "show_in_curated_models": true,
      "supports_structured_output": true
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.openai.com/v1",
      "id": "openai",
      "label": "OpenAI",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": true,
      "show_in_curated_models": false,
      "supports_structured_output": true
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.z.ai/api/paas/v4",
      "id": "zai",
      "label": "Z.AI",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": true,
      "show_in_curated_models": false,
      "supports_structured_output": true
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://openrouter.ai/api/v1",
      "id": "openrouter",
      "label": "OpenRouter",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": true,
      "show_in_curated_models": true,
      "supports_structured_output": true
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.anthropic.com/v1",
      "id": "anthropic",
      "label": "Anthropic",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": true,
      "show_in_curated_models": false,
      "supports_structured_output": false
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.groq.com/openai/v1",
      "id": "groq",
      "label": "Groq",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": true,
      "show_in_curated_models": false,
      "supports_structured_output": false
    },
    {
      "allow_base_url_edit": false,
      "base_url": "https://api.cerebras.ai/v1",
      "id": "cerebras",
      "label": "Cerebras",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": true,
      "show_in_curated_models": false,
      "supports_structured_output": true
    },
    {
      "allow_base_url_edit": true,
      "base_url": "http://localhost:11434/v1",
      "id": "ollama",
      "label": "Ollama",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": false,
      "show_in_curated_models": true,
      "supports_structured_output": false
    },
    {
      "allow_base_url_edit": true,
      "base_url": "http://localhost:1234/v1",
      "id": "lmstudio",
      "label": "LM Studio",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": false,
      "show_in_curated_models": true,
      "supports_structured_output": false
    },
    {
      "allow_base_url_edit": true,
      "base_url": "http://localhost:11434/v1",
      "id": "custom",
      "label": "Custom",
      "managed_by_vellumio": false,
      "models_endpoint": "/models",
      "requires_api_key": false,
      "show_in_curated_models": true,
      "supports_structured_output": false
    }
  ],
  "post_process_selected_prompt_id": null,
  "prefer_calendar_event_title": false,
  "pro_cloud_default_applied": false,
  "push_to_talk": true,
  "recording_retention_period": "preserve_limit",
  "screen_context_ocr": true,
  "segmented_video_recording": false,
  "selected_language": "auto",
  "selected_microphone": null,
  "selected_model": "",
  "selected_output_device": null,
  "show_tray_icon": true,
  "sound_theme": "marimba",
  "start_hidden": false,
  "sync_audio": false,
  "sync_enabled": false,
  "telemetry_mode": "errors_only",
  "translate_to_english": false,
  "typing_tool": "auto",
  "ui_zoom": 1.0,
  "update_checks_enabled": true,
  "user_avatar": "",
  "user_name": "",
  "word_correction_threshold": 0.18
})golden";

}  // namespace vellumio::settings::testing
